#!/usr/bin/env bash
# kelvane-updater through a screen reader's eyes: the real program inside
# kelvane-sim (a real device's pace, so that the write can be watched) on a
# private X server, with a session bus and the accessibility bus of its own
# (at-spi2-core), walked by an AT-SPI client (python3-pyatspi,
# accessibility_walk.py).
# Usage: accessibility_test.sh KELVANE_SIM KELVANE_UPDATER EMBEDDED_CONFIG EMBEDDED_IMAGE
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# A session bus of its own, which the accessibility bus is found through.
if [[ -z ${KELVANE_PRIVATE_SESSION:-} ]]; then
    exec env KELVANE_PRIVATE_SESSION=1 dbus-run-session -- "$0" "$@"
fi

sim=$1
updater=$2
config=$3
image=$4
{
    read -r device_name
    read -r _
    read -r title
    for _ in 1 2 3; do read -r _; done
    read -r factory_version
    read -r image_version
} < <(/usr/bin/python3 "$here/../support/configured_device.py" "$config" "$image")

# shellcheck source=tests/support/xvfb.sh
source "$here/../support/xvfb.sh"

work=$(mktemp -d)
app_pid=
launcher_pid=
cleanup() {
    [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
    [[ -z $launcher_pid ]] || kill "$launcher_pid" 2>/dev/null || true
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_start "$work" || exit 1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
launcher_pid=$!
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$sim" --latency 1 --flash-out "$work/flash.bin" -- "$updater" >"$work/app.log" 2>&1 &
app_pid=$!

connected="Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1: Update takes it"
connected+=" from v$factory_version to v$image_version"
status=0
/usr/bin/python3 "$here/accessibility_walk.py" "$title" "$connected" "$factory_version" \
    "$image_version" || status=$?
if ((status != 0)); then
    echo "FAIL: the $device_name's updater as AT-SPI reads it; the program said: $(cat "$work/app.log")"
    exit 1
fi
# Closed as a user closes it, once the box is gone: the program ends with 0
# and the device holds the image.
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    xdotool search --onlyvisible --name "$title" key Escape 2>/dev/null || true
    sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=
((status == 0)) || { echo "FAIL: the program exited with $status: $(cat "$work/app.log")"; exit 1; }
cmp -s "$work/flash.bin" "$image" || { echo "FAIL: the device's flash is not the image"; exit 1; }
echo "PASS"
