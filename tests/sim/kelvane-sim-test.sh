#!/bin/sh
# kelvane-sim as a command: the virtual device as a child process sees it,
# exit statuses, the flash written out, and the usage texts.
set -u
sim="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

listing="$("$sim" -- sh -c 'ls /sys/class/hidraw; cat /sys/class/hidraw/*/device/uevent; ls /dev/hidraw0')"
[ "$(echo "$listing" | head -n1)" = hidraw0 ] || fail "no hidraw0 in: $listing"
echo "$listing" | grep -qx 'HID_ID=0003:00001209:00000001' || fail "no HID_ID in: $listing"
echo "$listing" | grep -qx '/dev/hidraw0' || fail "no node in: $listing"

two="$("$sim" --second-device --vid 04d8 --pid f00d -- sh -c 'ls /sys/class/hidraw | tr "\n" " "; cat /sys/class/hidraw/hidraw1/device/uevent')"
echo "$two" | grep -q '^hidraw0 hidraw1 ' || fail "not two devices: $two"
echo "$two" | grep -qx 'HID_ID=0003:000004D8:0000F00D' || fail "IDs not taken: $two"

"$sim" -- sh -c 'exit 7'
[ $? -eq 7 ] || fail "the command's exit status was not passed on"
"$sim" -- "$out/no-such-command" 2>/dev/null
[ $? -eq 127 ] || fail "a command that cannot run does not give 127"

"$sim" --firmware-version 02.0B --flash-out "$out/flash.bin" -- true || fail "--flash-out run failed"
[ "$(wc -c < "$out/flash.bin")" -eq 262144 ] || fail "flash is not 256 KiB"
[ "$(od -An -tx1 -j 262134 -N 2 "$out/flash.bin" | tr -d ' ')" = 020b ] || fail "factory version not in flash"

"$sim" --help | grep -q -- '--fault SPEC' || fail "--help does not document --fault"
"$sim" --help | grep -q 'stall=MS' || fail "--help does not document the stall fault"
"$sim" --help | grep -q -- '--plug-after MS' || fail "--help does not document --plug-after"

# A device plugged in later is not there at first, and then is.
late="$("$sim" --plug-after 300 -- sh -c 'ls /sys/class/hidraw 2>/dev/null | wc -l; sleep 1; ls /sys/class/hidraw /dev/hidraw0')"
[ "$(echo "$late" | head -n1)" = 0 ] || fail "--plug-after: a device at once: $late"
echo "$late" | grep -qx '/dev/hidraw0' || fail "--plug-after: no node later: $late"
"$sim" --latency 2>/dev/null
[ $? -eq 64 ] || fail "bad usage does not give 64"

[ "$failures" -eq 0 ] && echo "kelvane-sim: all checks passed"
exit "$failures"
