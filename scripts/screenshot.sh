#!/usr/bin/env bash
# Makes the Linux window's pictures in docs/, at 1x:
#   screenshot.png         the main window after start-up, rendered by Qt's
#                          offscreen platform (no display needed);
#   screenshot-update.png  half-way through an update of the virtual device
#                          at a real device's pace;
#   screenshot-unplug.png  after the virtual device was unplugged half-way
#                          through the write, with the box over the window;
# the last two from the real program inside kelvane-sim on a private X
# server, pressed with xdotool and taken with ImageMagick's import.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target kelvane-screenshot kelvane-updater kelvane-sim
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/src/ui/kelvane-screenshot" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"

# shellcheck source=tests/support/xvfb.sh
source "$root/tests/support/xvfb.sh"
# shellcheck source=tests/support/updater_keys.sh
source "$root/tests/support/updater_keys.sh"
work=$(mktemp -d)
app_pid=
cleanup() {
    [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
    "$root/tests/support/system_bus.sh" stop "$work"
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT
xvfb_start "$work" || exit 1
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1

# The window's title, which xdotool finds it by, and the address half-way
# through the first section, where the device is unplugged.
config=$root/resources/UpdaterInfo.xml
title=$(python3 "$root/tests/support/configured_device.py" "$config" | sed -n 3p)
half=$(python3 -c 'import sys, xml.etree.ElementTree as t
first = next(t.parse(sys.argv[1]).getroot().iter("section"))
print(hex(int(first.get("mcuStartAddr"), 0) + int(first.get("size"), 0) // 2))' "$config")

# As on a desktop, logind's mock holds sleep off during the write.
DBUS_SYSTEM_BUS_ADDRESS=$("$root/tests/support/system_bus.sh" start "$work" $$ logind)
export DBUS_SYSTEM_BUS_ADDRESS

# scene OUT SECONDS|box SIM_OPTION...: Connect and Update in the updater
# inside kelvane-sim with the options; after SECONDS, or once the box has
# come, the main window goes to OUT, with the box over it.
scene() {
    local out=$1 until=$2 main box=
    shift 2
    "$build/sim/kelvane-sim" "$@" -- "$build/src/ui/kelvane-updater" >"$work/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 600); do
        main=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1) || true
        [[ -n $main ]] && break
        sleep 0.1
    done
    [[ -n $main ]] || { echo "no window: $(cat "$work/app.log")" >&2; return 1; }
    sleep 1 # shown is not yet taking keys
    xdotool windowfocus --sync "$main" key space
    wait_handshake "$main" || return 1
    xdotool windowfocus --sync "$main" key Tab space
    if [[ $until == box ]]; then
        for _ in $(seq 600); do
            box=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | grep -vx "$main" | head -1) || true
            [[ -n $box ]] && break
            sleep 0.1
        done
        [[ -n $box ]] || { echo "no box: $(cat "$work/app.log")" >&2; return 1; }
        sleep 1 # drawn
    else
        sleep "$until"
    fi
    # From the screen, where the box is over the window.
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$main")"
    import -window root -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$out"
    if [[ -n $box ]]; then
        # Closed as a user closes it, which ends kelvane-sim with it.
        xdotool windowfocus --sync "$box" key Return
        xdotool windowfocus --sync "$main" key Escape
        wait "$app_pid" 2>/dev/null || true
        app_pid=
    fi
    echo "wrote $out"
}

# The update last: it is left running, and goes with the X server.
scene "$root/docs/screenshot-unplug.png" box --fault "data:unplug,at=$half"
scene "$root/docs/screenshot-update.png" 20 --latency 2
