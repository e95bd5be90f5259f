#!/bin/sh
# kelvane-sim as a command: the virtual device as a child process sees it
# (that of the configuration built in, or of --config), exit statuses, the
# flash written out, the usage texts, and where it finds its preload.
# Usage: kelvane-sim-test.sh KELVANE_SIM VERSION NODEIO_LIBRARY NODEIO_DIR_FROM_BINDIR
#            EMBEDDED_CONFIG SHIPPED_CONFIG SECOND_CONFIG
set -u
sim="$1"
version="$2"
nodeio="$3"
nodeio_dir="$4"
embedded="$5"
shipped="$6"
second="$7"
support="$(dirname "$0")/../support"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# hid_id CONFIG: the HID_ID of the device that the configuration describes.
hid_id() {
    device_ids=$(python3 "$support/configured_device.py" "$1" | sed -n 2p)
    printf 'HID_ID=0003:0000%s:0000%s\n' "$(echo "${device_ids%:*}" | tr a-f A-F)" \
        "$(echo "${device_ids#*:}" | tr a-f A-F)"
}
listing="$("$sim" -- sh -c 'ls /sys/class/hidraw; cat /sys/class/hidraw/*/device/uevent; ls /dev/hidraw0')"
[ "$(echo "$listing" | head -n1)" = hidraw0 ] || fail "no hidraw0 in: $listing"
echo "$listing" | grep -qx "$(hid_id "$embedded")" || fail "not the embedded device's HID_ID in: $listing"
echo "$listing" | grep -qx '/dev/hidraw0' || fail "no node in: $listing"
for config in "$shipped" "$second"; do
    listing="$("$sim" --config "$config" -- cat /sys/class/hidraw/hidraw0/device/uevent)"
    echo "$listing" | grep -qx "$(hid_id "$config")" || fail "--config $config: $listing"
done
"$sim" --config "$out/none.xml" -- true 2>"$out/err"
[ $? -eq 64 ] || fail "--config of a missing file was no usage error"
grep -q "cannot read the configuration $out/none.xml" "$out/err" || fail "--config of a missing file: $(cat "$out/err")"

two="$("$sim" --second-device --vid 04d8 --pid f00d -- sh -c 'ls /sys/class/hidraw | tr "\n" " "; cat /sys/class/hidraw/hidraw1/device/uevent')"
echo "$two" | grep -q '^hidraw0 hidraw1 ' || fail "not two devices: $two"
echo "$two" | grep -qx 'HID_ID=0003:000004D8:0000F00D' || fail "IDs not taken: $two"
echo "$two" | grep -qx 'HID_UNIQ=KVSIM0002' || fail "the second device's serial number: $two"

# The devices' strings, byte for byte; a uevent line ends at a line break.
# shellcheck disable=SC2016 # a product name that would run a command, were it expanded
strings="$("$sim" --serial "$(printf 'S 1\033[2J\nx')" --second-device --second-serial "" \
    --product 'Tämberlo $(id)' -- sh -c 'cd /sys/devices/pci0000:00/0000:00:14.0/usb1 &&
        od -An -c 1-1/serial | tr -s " "; cat 1-1/product; echo; ls 1-2;
        grep HID_UNIQ 1-1/1-1:1.0/*/uevent')"
printf '%s\n' "$strings" | grep -qxF ' S 1 033 [ 2 J \n x' || fail "--serial not taken as given: $strings"
# shellcheck disable=SC2016 # the same name, as it must be
printf '%s\n' "$strings" | grep -qxF 'Tämberlo $(id)' || fail "--product not taken as given: $strings"
printf '%s\n' "$strings" | grep -qx 'serial' && fail "an empty --second-serial still gives a serial number: $strings"
printf '%s\n' "$strings" | grep -qxF "HID_UNIQ=$(printf 'S 1\033[2J')" || fail "HID_UNIQ: $strings"

# The command starts as from a shell: no signal ignored, none blocked,
# whatever kelvane-sim inherited (GLib ignores SIGPIPE). Only the C library's
# own two (32 and 33, which no program may set) are as its posix_spawn leaves them.
signals="$("$sim" -- grep -E '^Sig(Ign|Blk):' /proc/self/status)"
blocked=$(printf '%s\n' "$signals" | sed -n 's/^SigBlk:\t//p')
ignored=$(printf '%s\n' "$signals" | sed -n 's/^SigIgn:\t//p')
if [ -z "$blocked" ] || [ $((0x$blocked)) -ne 0 ] || [ -z "$ignored" ] ||
    [ $((0x$ignored & ~0x180000000)) -ne 0 ]; then
    fail "the command does not start with every signal at its default: $signals"
fi

"$sim" -- sh -c 'exit 7'
[ $? -eq 7 ] || fail "the command's exit status was not passed on"
"$sim" -- "$out/no-such-command" 2>/dev/null
[ $? -eq 127 ] || fail "a command that cannot run does not give 127"

"$sim" --config "$shipped" --firmware-version 02.0B --flash-out "$out/flash.bin" -- true ||
    fail "--flash-out run failed"
[ "$(wc -c < "$out/flash.bin")" -eq 262144 ] || fail "flash is not 256 KiB"
[ "$(od -An -tx1 -j 262134 -N 2 "$out/flash.bin" | tr -d ' ')" = 020b ] || fail "factory version not in flash"
"$sim" --config "$shipped" --second-device --second-flash-out "$out/second.bin" -- true ||
    fail "--second-flash-out run failed"
[ "$(od -An -tx1 -j 262134 -N 2 "$out/second.bin" | tr -d ' ')" = 010a ] ||
    fail "the second device's flash is not the factory image"

"$sim" --help | grep -q -- '--fault FAULT' || fail "--help does not document --fault"
"$sim" --help | grep -q 'stall=MS' || fail "--help does not document the stall fault"
"$sim" --help | grep -q -- '--plug-after MS' || fail "--help does not document --plug-after"
"$sim" --help | grep -q -- '--no-udev-daemon' || fail "--help does not document --no-udev-daemon"
for option in '--serial SERIAL' '--second-serial SERIAL' '--product NAME' '--second-plug-after MS' \
    '--devices N' '--for K' '--unplug-after MS' '--leave-after-end MS' '--replug-after MS'; do
    "$sim" --help | grep -q -- "$option" || fail "--help does not document $option"
done

# A device plugged in later is not there at first, and then is.
late="$("$sim" --plug-after 300 -- sh -c 'ls /sys/class/hidraw 2>/dev/null | wc -l; sleep 1; ls /sys/class/hidraw /dev/hidraw0')"
[ "$(echo "$late" | head -n1)" = 0 ] || fail "--plug-after: a device at once: $late"
echo "$late" | grep -qx '/dev/hidraw0' || fail "--plug-after: no node later: $late"
# An unplugged device that is to come back is away for that long, then back
# at its place; the others stay. --devices: each at its own place, with what
# --for gave it.
away="$("$sim" --devices 3 --for 3 --serial OTHER --for 2 --unplug-after 300 --replug-after 3000 \
    -- sh -c 'ls /sys/class/hidraw | tr "\n" " "; echo; sleep 1.2; ls /sys/class/hidraw | tr "\n" " ";
        echo; sleep 3.3; ls /sys/class/hidraw | tr "\n" " "; echo;
        cat /sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/serial')"
[ "$(echo "$away" | sed -n 1p)" = "hidraw0 hidraw1 hidraw2 " ] || fail "--devices 3: $away"
[ "$(echo "$away" | sed -n 2p)" = "hidraw0 hidraw2 " ] || fail "--unplug-after: $away"
[ "$(echo "$away" | sed -n 3p)" = "hidraw0 hidraw1 hidraw2 " ] || fail "--replug-after: $away"
[ "$(echo "$away" | sed -n 4p)" = OTHER ] || fail "--for 3 --serial: $away"
"$sim" --latency 2>/dev/null
[ $? -eq 64 ] || fail "bad usage does not give 64"
"$sim" --latency=soon -- true 2>"$out/err"
status=$?
if [ $status -ne 64 ] || ! grep -q -- '^kelvane-sim: invalid value for --latency: soon$' "$out/err"; then
    fail "--latency=soon: status $status, not 64 with the option named: $(cat "$out/err")"
fi

[ "$("$sim" --version)" = "kelvane-sim $version" ] || fail "--version printed: $("$sim" --version)"
# shellcheck disable=SC2016 # the command's shell expands it
[ "$("$sim" -- sh -c 'echo "$1"' sh --version)" = "--version" ] ||
    fail "--version after -- is not the command's"

# Installed, the preload is in the private library directory, relative to the
# program; without it the device could not serve the command, so it is an error.
mkdir -p "$out/tree/bin"
cp "$sim" "$out/tree/bin/kelvane-sim"
"$out/tree/bin/kelvane-sim" -- true 2>"$out/err"
status=$?
if [ $status -ne 127 ] || ! grep -q 'cannot find its preload' "$out/err"; then
    fail "a missing preload is not reported (status $status): $(cat "$out/err")"
fi
mkdir -p "$out/tree/bin/$nodeio_dir"
cp "$nodeio" "$out/tree/bin/$nodeio_dir/"
# shellcheck disable=SC2016 # the command's shell expands it
"$out/tree/bin/kelvane-sim" -- sh -c 'ls /dev/hidraw0 && echo "$LD_PRELOAD"' >"$out/preload" ||
    fail "the installed layout does not run"
grep -q "^$out/tree/.*/libkelvane_nodeio.so:" "$out/preload" ||
    fail "not the preload of the installed layout: $(cat "$out/preload")"

[ "$failures" -eq 0 ] && echo "kelvane-sim: all checks passed"
exit "$failures"
