#!/usr/bin/env bash
# What each case of the kernel stage (tests/kernel/guest.sh) must show: the
# same as the end-to-end tests on the virtual device expect of the same
# scenario (exit statuses, log lines, boxes and notices, the devices' flash),
# with what the kernel's stack gives in place of the virtual device's (the
# USB buses of dummy_hcd, no location for uhid) and what a machine without a
# system bus says. Every case must have come back, and nothing else.
#
# Usage: check.sh RESULTS BUILD_DIR   checks the results the guest sent
#        check.sh rows                the timing rows for the guest, a line
#                                     each: the case's name and its faults
set -uo pipefail
# shellcheck source=tests/support/timing_rows.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/timing_rows.sh"

# The timing-fault rows that run on the gadget: a late reply to each command
# kind, and after a late data reply a refusal, a lost and a garbled reply.
kernel_rows=(start/nothing erase/nothing data/nothing version/nothing end/nothing
    data/refusal data/lost data/garbled)

if [[ ${1:-} == rows ]]; then
    for row in "${kernel_rows[@]}"; do
        mapfile -t faults < <(row_faults "${row%/*}" "${row#*/}")
        echo "timing-${row/\//-} ${faults[*]}"
    done
    exit 0
fi

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
check_json="$(dirname "${BASH_SOURCE[0]}")/../support/check_json_events.py"
results=$1
build=$2
image=$build/resources/firmware.bin
short_image=$build/tests/e2e/short/firmware-short.bin

# Every case, in the order the guest runs them.
expected_cases=(gadget-update uhid-update-json gadget-second-updater gadget-listing uhid-listing
    gadget-station wait-udev wait-no-udev)
for row in "${kernel_rows[@]}"; do
    expected_cases+=("timing-${row/\//-}")
done
expected_cases+=(gadget-unplug uhid-unplug-json gadget-refused)

complete="Update complete, new version is FW v01.13"
complete_box="Update complete, new version is FW V01.13"
# The guest has no system bus, so no logind to hold sleep off.
no_bus="Sleep and shutdown could not be held off during the update (no system bus: No such file or directory): keep the machine awake and on until it ends"
waiting="Waiting for the Tamberlo (1209:0001) to be plugged in; Ctrl+C ends the wait"
unannounced="udev's daemon is not running, so nothing announces new devices; looking for the Tamberlo once a second"
held="/dev/hidraw0 is a Tamberlo that another updater is using: wait until its update has ended, or close that updater, then press Connect again"
disconnected="The Tamberlo was disconnected and holds no complete firmware now; it stays in upgrade mode: plug it in again and run kelvane-cli update again"
checking="Checking the new firmware…"
# connected SERIAL [LOCATION]: the line after "Current version" for that device.
connected() {
    echo "Connected to the Kelvane virtual device, serial $1${2:+, at $2}: Update takes it from v01.0A to v01.13"
}
device="Kelvane virtual device"

# What the machine could not set up (tests/kernel/init.sh).
grep '^kelvane-error ' "$results" | while read -r _ problem; do
    echo "FAIL: in the machine: $problem"
done
grep -q '^kelvane-error ' "$results" && failures=$((failures + 1))

# The results port holds, per case, "kelvane-result NAME", its folder as a
# tar archive in base64, and "kelvane-end NAME".
cases=$work/cases
mkdir -p "$cases"
awk -v out="$cases" '
    /^kelvane-result / { file = out "/" $2 ".b64"; printf "" >file; next }
    /^kelvane-end / { close(file); file = ""; next }
    file != "" { print >>file }
' "$results"
for archive in "$cases"/*.b64; do
    [[ -e $archive ]] || continue
    base64 -d "$archive" | tar -C "$cases" -x || fail "$(basename "$archive" .b64): a broken archive"
    rm -f "$archive"
done
got=$(cd "$cases" && ls)
[[ $got == "$(printf '%s\n' "${expected_cases[@]}" | sort)" ]] ||
    fail "the cases that came back differ from those expected: $(diff <(printf '%s\n' \
        "${expected_cases[@]}" | sort) <(echo "$got"))"

# status CASE COMMAND STATUS
status() {
    local got
    got=$(cat "$cases/$1/$2.status" 2>/dev/null)
    [[ $got == "$3" ]] || fail "$1: $2 exited with ${got:-nothing}, expected $3"
}
# log_after_verify CASE COMMAND LINE...: the log after the image's verification, exactly.
log_after_verify() {
    local dir=$cases/$1 command=$2
    shift 2
    sed -n '/^Bin verify passed$/,$p' "$dir/$command.out" | tail -n +2 >"$work/log"
    printf '%s\n' "$@" | cmp -s - "$work/log" ||
        fail "$(basename "$dir"): $command logged $(sed -n l "$work/log"), expected $(printf '%s\n' "$@" | sed -n l)"
}
# log_ends CASE COMMAND LINE...
log_ends() {
    local dir=$cases/$1 command=$2
    shift 2
    tail -n $# "$dir/$command.out" >"$work/log"
    printf '%s\n' "$@" | cmp -s - "$work/log" ||
        fail "$(basename "$dir"): $command's log ends $(sed -n l "$work/log"), expected $(printf '%s\n' "$@" | sed -n l)"
}
# says CASE COMMAND LINE...: standard error, exactly (nothing without lines).
says() {
    local dir=$cases/$1 command=$2
    shift 2
    if (($# > 0)); then printf '%s\n' "$@"; fi >"$work/expected"
    cmp -s "$work/expected" "$dir/$command.err" ||
        fail "$(basename "$dir"): $command said $(sed -n l "$dir/$command.err"), expected $(sed -n l "$work/expected")"
}
# flash CASE ID image|short|factory: what the device's flash must hold.
flash() {
    local file=$cases/$1/$2.flash
    case $3 in
    image) cmp -s "$file" "$image" ;;
    short) holds_short_image "$file" "$short_image" ;;
    factory) cmp -s "$file" "$work/factory.flash" ;;
    esac || fail "$1: device $2's flash does not hold the $3 image"
}
# devices_fine CASE: every device of the case was served and unplugged cleanly.
devices_fine() {
    local node
    for node in "$cases/$1"/*.node; do
        local id
        id=$(basename "$node" .node)
        [[ $(cat "$cases/$1/$id.device-status" 2>/dev/null) == 0 && ! -s $cases/$1/$id.err ]] ||
            fail "$1: device $id: $(cat "$cases/$1/$id.err" 2>/dev/null)"
    done
}
# json CASE COMMAND STATUS [STEP SITE]: one JSON object a line, one result.
json() {
    python3 "$check_json" "$cases/$1/$2.out" "$3" - - "${@:4}" || fail "$1: $2's JSON is wrong"
}

"$build/sim/kelvane-sim" --flash-out "$work/factory.flash" -- true ||
    fail "kelvane-sim gave no factory flash"

for case in "${expected_cases[@]}"; do
    [[ -d $cases/$case ]] || continue
    devices_fine "$case"
done

# The whole image through the USB stack, and through uhid as JSON.
status gadget-update command 0
log_after_verify gadget-update command "" "Current version: v01.0A" "$(connected KVSIM0001 1-1)" \
    "$checking" "$complete"
says gadget-update command "$no_bus" "$complete_box"
flash gadget-update d image
status uhid-update-json command 0
json uhid-update-json command 0
grep -qxF '{"event":"device","path":"/dev/hidraw0","vendorId":4617,"productId":1,"name":"'"$device"'","serial":"KVSIM0001","location":""}' \
    "$cases/uhid-update-json/command.out" || fail "uhid-update-json: no device event for uhid's node"
grep -qxF '{"event":"log","text":"'"$complete"'"}' "$cases/uhid-update-json/command.out" ||
    fail "uhid-update-json: no \"$complete\""
flash uhid-update-json d image

# A connect and an update during an update are refused, and list works; the
# first update ends untouched.
status gadget-second-updater first 0
log_after_verify gadget-second-updater first "" "Current version: v01.0A" \
    "$(connected KVSIM0001 1-1)" "$checking" "$complete"
flash gadget-second-updater d image
for command in connect update; do
    status gadget-second-updater "$command" 2
    log_ends gadget-second-updater "$command" "Can't find device" "$held"
    says gadget-second-updater "$command" "Can't find device, please connect device!"
done
status gadget-second-updater list 0
log_ends gadget-second-updater list "/dev/hidraw0 (1209:0001, $device, serial KVSIM0001, at 1-1)"

# Two devices: listed in node order, chosen by node, location (on USB) or
# serial number, and only the second one written.
for stack in gadget uhid; do
    name=$stack-listing
    at1=", at 1-1" at2=", at 2-1"
    [[ $stack == gadget ]] || at1="" at2=""
    status "$name" list 0
    log_ends "$name" list "/dev/hidraw0 (1209:0001, $device, serial KVSIM0001$at1)" \
        "/dev/hidraw1 (1209:0001, $device, serial KVSIM0002$at2)"
    status "$name" list-json 0
    json "$name" list-json 0
    [[ $(grep -c '"event":"device"' "$cases/$name/list-json.out") == 2 ]] ||
        fail "$name: list --json has not two devices"
    choices=(connect-_dev_hidraw1 connect-KVSIM0002)
    [[ $stack == uhid ]] || choices+=(connect-2-1)
    for choice in "${choices[@]}"; do
        status "$name" "$choice" 0
        json "$name" "$choice" 0
        grep -q '^{"event":"device","path":"/dev/hidraw1",' "$cases/$name/$choice.out" ||
            fail "$name: $choice did not take /dev/hidraw1"
    done
    status "$name" update-second 0
    log_after_verify "$name" update-second "" "Current version: v01.0A" \
        "$(connected KVSIM0002 "${at2#, at }")" "$checking" "$complete"
    flash "$name" b short
    flash "$name" a factory
done

# The station: both gadgets updated, their turns at once, each line of the
# record naming its device by its place on its own bus, a log each.
status gadget-station station 0
says gadget-station station \
    "Waiting for Tamberlo devices (1209:0001) to be plugged in; updating up to 2 at once, until 2 have ended. The record goes to /tmp/results/gadget-station/record.jsonl, each device's log to /tmp/results/gadget-station/logs. Ctrl+C takes no new devices" \
    "$no_bus"
python3 - "$cases/gadget-station/record.jsonl" <<'EOF' || fail "gadget-station: the record is wrong"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
places = sorted((line["location"], line["serial"], line["outcome"]) for line in lines)
both = len(lines) == 2 and lines[0]["start"] < lines[1]["end"] and lines[1]["start"] < lines[0]["end"]
if places != [("1-1", "KVSIM0001", "updated"), ("2-1", "KVSIM0002", "updated")] or not both:
    print(lines)
    sys.exit(1)
EOF
[[ $(find "$cases/gadget-station/logs" -name 'KVSIM000[12]_*.log' | wc -l) == 2 ]] ||
    fail "gadget-station: not a log for each device"
flash gadget-station a short
flash gadget-station b short

# --wait: the device comes two seconds later, announced by udev's daemon or
# found by looking without it.
status wait-udev command 0
says wait-udev command "$waiting" "$no_bus" "$complete_box"
flash wait-udev d short
status wait-no-udev command 0
says wait-no-udev command "$waiting" "$unannounced" "$no_bus" "$complete_box"
flash wait-no-udev d short

# The timing-fault rows, each as on the virtual device.
for row in "${kernel_rows[@]}"; do
    name=timing-${row/\//-}
    status "$name" command 0
    expected_log "${row%/*}" "${row#*/}" >"$work/expected-log"
    mapfile -t lines <"$work/expected-log"
    log_after_verify "$name" command "${lines[@]}"
    flash "$name" d short
done

# An unplug during the data: every attempt fails, and whatever errno the
# kernel gives (a read: EIO, a write: ENODEV), the user reads that the
# device was disconnected.
status gadget-unplug command 4
sed -n '/^Current version/,$p' "$cases/gadget-unplug/command.out" | tail -n +2 >"$work/log"
[[ $(grep -cxE 'Write data fail\(1186\)|Read data reply fail\(1200\)' "$work/log") == 3 &&
    $(tail -n 2 "$work/log") == "Device download data Error(1251)"$'\n'"$disconnected" ]] ||
    fail "gadget-unplug: the log after connect is $(sed -n l "$work/log")"
grep -v '^kelvane-cli: \(read\|write\): the device was disconnected ([^,]*, errno [0-9]*)$' \
    "$cases/gadget-unplug/command.err" >"$work/rest"
[[ $(grep -c 'the device was disconnected' "$cases/gadget-unplug/command.err") == 3 &&
    $(cat "$work/rest") == "$no_bus"$'\n'"Device download data Error(1251)" ]] ||
    fail "gadget-unplug: -v said $(sed -n l "$cases/gadget-unplug/command.err")"
# Which call meets the unplug first is the machine's timing; a read that
# meets it fails with EIO.
! grep '^kelvane-cli: read: ' "$cases/gadget-unplug/command.err" |
    grep -qv '(Input/output error, errno 5)$' || fail "gadget-unplug: a read failed otherwise than with EIO"
status uhid-unplug-json command 4
json uhid-unplug-json command 4 data 1186
[[ $(grep -c '^{"event":"notice","text":"kelvane-cli: \(read\|write\): the device was disconnected ([^,]*, errno [0-9]*)"}$' \
    "$cases/uhid-unplug-json/command.out") == 3 ]] ||
    fail "uhid-unplug-json: not every failed transfer was named: $(grep notice "$cases/uhid-unplug-json/command.out")"
grep -qxF '{"event":"log","text":"'"$disconnected"'"}' "$cases/uhid-unplug-json/command.out" ||
    fail "uhid-unplug-json: no \"$disconnected\""

# A device that refuses the start code is not in upgrade mode.
status gadget-refused command 3
log_ends gadget-refused command "Can't enter into upgrade mode(318)" \
    "Can't enter into upgrade mode(318)" "Can't enter into upgrade mode(318)" \
    "Device is not in upgrade mode(377)" \
    "The Tamberlo did not answer as it does in upgrade mode: unplug it, start it in upgrade mode as the steps at the start of the log say, and run kelvane-cli again"
says gadget-refused command "Device is not in upgrade mode(377)"

conclude "the kernel stage: ${#expected_cases[@]} cases as expected on the kernel's HID stack"
