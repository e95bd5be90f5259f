# shellcheck shell=bash
# Shell helpers for the Windows tests under wine; sourced. WINEPREFIX names
# the tests' private prefix.
#
# wine's background processes (wineserver, services, the device manager)
# outlive the program that started them and would hold its standard output
# open; they are started here with their own, once, and kept alive.

# shellcheck source=tests/support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# wine's file names and arguments need a UTF-8 locale, whatever the
# machine's (cmake/KelvaneTesting.cmake gives the tests the same).
export LC_ALL=C.UTF-8

# Makes the prefix once, and is the one place that makes one: wine's HID bus
# serves hidraw devices (the virtual device's among them) only with its SDL
# backend off. The tests' X servers have no window manager, so wine manages
# its windows itself (else it waits two seconds for a window manager at every
# window it hides). wine's own fonts (package fonts-wine), which it draws
# with only from the prefix's font folder, give the dialog the same font
# whatever the machine has. The marker holds the settings' revision and the
# wine installed: a prefix made with older settings, or before another wine
# or architecture of it was installed (which leaves wine unable to start in
# it), is made again. A prefix is ready once a 64-bit and a 32-bit program
# have started in it. What wine said goes to kelvane-prefix.log in the
# prefix, and is shown when a step fails.
wine_make_prefix() {
    local ready="$WINEPREFIX/.kelvane-ready" fonts=/usr/share/wine/fonts revision
    revision="4 $(wine --version) $(echo /usr/lib/*-linux-gnu/wine)"
    [[ -f $ready && $(cat "$ready") == "$revision" ]] && return 0
    if ! compgen -G "$fonts/*.ttf" >/dev/null; then
        echo "no wine fonts in $fonts: install the package fonts-wine (scripts/deps.sh)" >&2
        return 1
    fi
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    echo "making the wine prefix $WINEPREFIX"
    local log="$WINEPREFIX/kelvane-prefix.log"
    wine_logged "$log" wineboot --init || return
    wine_logged "$log" cp "$fonts"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" || return
    wine_logged "$log" wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
        /v 'Enable SDL' /t REG_DWORD /d 0 /f || return
    wine_logged "$log" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ \
        /d N /f || return
    wine_logged "$log" wine cmd /c exit 0 || return
    wine_logged "$log" wine 'C:\windows\syswow64\cmd.exe' /c exit 0 || {
        [[ -e /usr/lib/i386-linux-gnu/wine ]] ||
            echo "32-bit wine is missing: install wine32:i386 (scripts/deps.sh)" >&2
        return 1
    }
    wine_logged "$log" wineserver --wait || return
    echo "$revision" >"$ready"
}

# wine_logged LOG COMMAND...: a step of setting the prefix up, with all of
# wine's messages (WINEDEBUG's default) in LOG, shown should it fail.
wine_logged() {
    local log=$1
    shift
    echo "\$ $*" >>"$log"
    WINEDEBUG='' "$@" </dev/null >>"$log" 2>&1 && return 0
    local status=$?
    echo "in the wine prefix $WINEPREFIX, this failed with exit status $status: $*" >&2
    echo "what it said ($log):" >&2
    cat "$log" >&2
    return "$status"
}

# wine_set_dpi DPI: the screen's DPI (wine's LogPixels) for the programs
# started from now on. wine reads it when its server starts, so the server is
# stopped after.
wine_set_dpi() {
    wine_logged "$WINEPREFIX/kelvane-prefix.log" wine reg add 'HKCU\Control Panel\Desktop' \
        /v LogPixels /t REG_DWORD /d "$1" /f || return
    wine_stop
}

# wine_path FILE: the file's path as a Windows program names it (the prefix
# maps / to Z:).
wine_path() {
    local path
    path=$(realpath -m "$1")
    echo "Z:${path//\//\\}"
}

# without_location: standard input to output with the line that names the
# device after Connect (in a log or a JSON event) made the same on every
# system: where the device is plugged in is the system's own to name ("1-1"
# on Linux, "Port_#0002.Hub_#0001" on Windows, nothing under wine, which
# keeps no location), so it goes.
without_location() {
    sed -E 's/(Connected to [^:]*), at [^,:"]*: /\1: /'
}

# Starts the prefix's wineserver and services, to stay until wine_stop.
# They outlive this call: what they say goes to kelvane-services.log in the
# prefix, not to the caller's output, which they would hold open.
wine_start() {
    local log="$WINEPREFIX/kelvane-services.log" status=0
    : >"$log"
    # Exit status 2: a wineserver runs in the prefix already.
    wineserver --persistent </dev/null >>"$log" 2>&1 || status=$?
    if ((status == 0 || status == 2)) && wine cmd /c exit 0 </dev/null >>"$log" 2>&1; then
        return 0
    fi
    echo "wine's services did not start in $WINEPREFIX; what wine said ($log):" >&2
    cat "$log" >&2
    return 1
}

# Stops the prefix's wineserver, if one runs (wineserver --kill fails silently
# when none does).
wine_stop() {
    wineserver --kill || true
}

# wine_in_sim KELVANE_SIM VID:PID [SIM_OPTION...] -- PROGRAM [ARG...]
# Runs the Windows program under wine inside kelvane-sim, once wine's HID bus
# has announced the device VID:PID (hexadecimal; KELVANE_WAIT_HID names the
# waiting program), or at once for "-". wine's services must start inside kelvane-sim to see the
# virtual device, so the prefix's own are stopped first, and those started
# inside are stopped before the device goes away. Returns the program's
# exit status.
wine_in_sim() {
    local sim=$1 ids=$2 options=()
    shift 2
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    wine_stop
    # On a loaded machine wine's own services can fail as they start (a page
    # fault in the process that hosts its HID bus), before any program of
    # ours runs: then they are started once more, the device still plugged in.
    # shellcheck disable=SC2016 # expanded by the inner shell
    "$sim" "${options[@]}" -- sh -c '
        wait_hid() { [ "$0" = - ] || wine "$KELVANE_WAIT_HID" "${0%:*}" "${0#*:}" >&2; }
        if ! wait_hid; then
            echo "wine shows no HID device: starting its services again" >&2
            wineserver --kill
            wait_hid || { wineserver --kill; exit 125; }
        fi
        wine "$@"
        status=$?
        wineserver --kill
        exit $status' "$ids" "$@"
}

# wine_on_display DIR: a private X server for wine's windows (its files in
# DIR); the prefix's services start again under it, and as they were (without
# a display) after wine_off_display.
wine_on_display() {
    xvfb_start "$1"
    wine_stop
}

wine_off_display() {
    wine_stop
    xvfb_stop
    (
        unset DISPLAY
        wine_start
    )
}

# wine_test_begin: what a Windows test script does first, once it has
# sourced checks.sh and this file: at its exit the prefix's services run
# again as the tests after it expect them (wine_in_sim stops them).
wine_test_begin() {
    # shellcheck disable=SC2317 # called by checks.sh's exit trap
    cleanup() {
        wine_start
    }
}

# wine_test_begin_on_display: the same for a test that shows wine's windows:
# they go to a private X server in checks.sh's $work until the exit.
wine_test_begin_on_display() {
    # shellcheck disable=SC2317 # called by checks.sh's exit trap
    cleanup() {
        wine_off_display
    }
    # shellcheck disable=SC2154 # $work is checks.sh's
    wine_on_display "$work" || exit 1
}
