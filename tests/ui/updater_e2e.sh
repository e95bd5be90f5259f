#!/usr/bin/env bash
# kelvane-updater as a user runs it: the real program inside kelvane-sim, on a
# private virtual X server, driven with the keyboard.
#   1. a whole update: Connect, Update, close the box, close the window; the
#      program exits with 0 and the device's flash is the embedded image;
#   2. no matching device: Connect shows a box, and the program still closes.
# Usage: updater_e2e.sh KELVANE_SIM KELVANE_UPDATER EMBEDDED_CONFIG EMBEDDED_IMAGE
set -euo pipefail

sim=$1
updater=$2
config=$3
image=$4
# The main window's title (configured_device.py's third line), and every
# box's caption, as xdotool matches it.
title=$(python3 "$(dirname "${BASH_SOURCE[0]}")/../support/configured_device.py" "$config" | sed -n 3p)
# shellcheck disable=SC2001 # every character that a regular expression reads
title="^$(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$title")\$"

# shellcheck source=tests/support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
# shellcheck source=tests/support/updater_keys.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/updater_keys.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

xvfb_start "$work" || exit 1
export QT_QPA_PLATFORM=xcb

# wait_windows N: until N windows with the title are shown (a sanitized
# program on a busy machine may take many seconds, so up to a minute); prints
# their ids. A program that ended meanwhile fails it at once, with its output.
wait_windows() {
    local ids deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
        ids=$(xdotool search --onlyvisible --name "$title" 2>/dev/null || true)
        if (($(grep -c . <<<"$ids") >= $1)); then
            echo "$ids"
            return 0
        fi
        kill -0 "$app_pid" 2>/dev/null ||
            fail "the program ended before showing $1 window(s): $(cat "$work/app.log")"
        sleep 0.05
    done
    fail "expected $1 window(s) titled ${title//[\^\$]/} within a minute, saw: ${ids:-none};" \
        "the program said: $(cat "$work/app.log")"
}

# close_app WINDOW: Escape until the program has ended (a close refused while
# the worker finishes is not remembered, so it is asked again).
close_app() {
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        xdotool windowfocus "$1" key Escape 2>/dev/null || true
        sleep 0.1
    done
    local status=0
    wait "$app_pid" || status=$?
    app_pid=
    return "$status"
}

# accept_box MAIN: Enter on the one box shown over MAIN.
accept_box() {
    local main=$1 box
    box=$(wait_windows 2 | grep -vx "$main" | head -1)
    xdotool windowfocus --sync "$box" key Return
}

echo "== a whole update"
"$sim" --flash-out "$work/flash.bin" -- "$updater" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_windows 1)
# The focus starts on "Connect", and comes back to it after the help.
xdotool windowfocus --sync "$main" key space
wait_handshake "$main" || fail "Connect: $(cat "$work/app.log")"
xdotool windowfocus --sync "$main" key Tab space
accept_box "$main"
close_app "$main" || fail "kelvane-sim -- kelvane-updater exited with $?: $(cat "$work/app.log")"
cmp -s "$work/flash.bin" "$image" || fail "the device's flash is not the embedded image"

echo "== no matching device"
"$sim" --vid 1234 -- "$updater" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_windows 1)
xdotool windowfocus --sync "$main" key space
accept_box "$main"
close_app "$main" || fail "kelvane-updater exited with $?: $(cat "$work/app.log")"

echo "PASS"
