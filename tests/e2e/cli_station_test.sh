#!/usr/bin/env bash
# kelvane-cli station against several virtual devices: devices plugged in at
# different times, one that fails, one already current, one unplugged early
# in its data (every section still erased) and plugged in again, two that
# share a serial number, one that restarts after its update and one not in
# upgrade mode. Each ends with its line in the record and its own log, every
# updated device's flash holds the image, and none is updated twice. Then
# --json, the signals, the table on a terminal, and a record that cannot be
# written. What is expected follows from the configuration that kelvane-cli
# and kelvane-sim carry.
# Usage: cli_station_test.sh KELVANE_SIM KELVANE_CLI EMBEDDED_CONFIG EMBEDDED_IMAGE
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)"
check_station=$support/check_station_events.py

sim=$1
cli=$2
config=$3
image=$4
configured_device "$config" "$image"
# kelvane-sim writes one section's version into every section, as
# kelvane-mkimage did for the image: the first section's is the image's.
section_version=${image_version:0:5}
# What the device reads as its version once its flash is erased.
erased_version=${image_version//[0-9A-F][0-9A-F]/FF}
# data_at OFFSET: the device address of the data report OFFSET bytes into the image.
data_at() {
    printf '0x%x' $((data_base + $1))
}
# A reply later than usual, yet in time.
late=$((timeout_ms / 2))
station_pid=
sim_pid=
# shellcheck disable=SC2317 # called by the exit trap
cleanup() {
    [[ -z $station_pid ]] || kill -KILL "$station_pid" 2>/dev/null
    [[ -z $sim_pid ]] || wait "$sim_pid"
}
# As on a desktop, logind holds the machine while the devices are written.
with_logind_mock || exit 1
"$sim" --flash-out "$work/factory" -- true
"$sim" --firmware-version "$section_version" --flash-out "$work/factory-current" -- true

# record_has LOCATION JSON...: the record's lines of the device at LOCATION,
# in order, hold these keys and values (each JSON an object of some of them).
record_has() {
    python3 - "$work/record.jsonl" "$@" <<'EOF'
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
mine = [line for line in lines if line["location"] == sys.argv[2]]
wanted = [json.loads(text) for text in sys.argv[3:]]
keys = ["start", "end", "seconds", "location", "serial", "product", "path", "versionBefore",
        "versionAfter", "outcome", "step", "siteCode", "closingLine", "log"]
ok = len(mine) == len(wanted) and all(list(line) == keys for line in mine) and all(
    all(line[k] == v for k, v in want.items()) for line, want in zip(mine, wanted))
if not ok:
    print(f"{sys.argv[2]}: {mine}")
sys.exit(0 if ok else 1)
EOF
}

# The whole line of devices. --count is the number of turns: nine, for the
# device unplugged in its update has two.
cd "$work" || exit 1
devices=(--devices 8
    --for 1 --leave-after-end 200 --replug-after 1500 --flash-out d1
    --for 2 --plug-after 2500 --flash-out d2
    --for 3 --fault "data:refuse,times=always,at=$(data_at 0x100)" --flash-out d3
    --for 4 --firmware-version "$section_version" --flash-out d4
    --for 5 --fault "data:unplug,at=$(data_at 0x1000)" --replug-after 1000 --flash-out d5
    --for 6 --serial SAME0001 --flash-out d6
    --for 7 --serial SAME0001 --flash-out d7
    --for 8 --no-upgrade-mode --flash-out d8)
"$sim" "${devices[@]}" -- "$cli" station --count 9 --jobs 4 --skip-current --record record.jsonl \
    --log-dir logs >out 2>err </dev/null
status=$?
[[ $status == 4 ]] || fail "the line: exit status $status, expected 4 (not every device ended well)"
[[ $(wc -l <record.jsonl) == 9 ]] || fail "the line: the record holds $(wc -l <record.jsonl) lines, not 9"
record_has 1-1 '{"outcome": "updated", "versionBefore": "'"$factory_version"'", "versionAfter": "'"$image_version"'", "step": null, "closingLine": null}' ||
    fail "the line: the device that restarted"
record_has 1-2 '{"outcome": "updated", "serial": "KVSIM0002"}' || fail "the line: the device plugged in later"
record_has 1-3 '{"outcome": "failed", "step": "data", "siteCode": 1211, "closingLine": "Device download data Error(1251)", "versionAfter": null}' ||
    fail "the line: the failing device"
record_has 1-4 '{"outcome": "skipped", "versionBefore": "'"$image_version"'", "versionAfter": "'"$image_version"'"}' ||
    fail "the line: the current device"
record_has 1-5 '{"outcome": "failed", "step": "data", "closingLine": "Device download data Error(1251)"}' \
    '{"outcome": "updated", "versionBefore": "'"$erased_version"'"}' ||
    fail "the line: the device unplugged and plugged in again"
record_has 1-6 '{"outcome": "updated", "serial": "SAME0001", "path": "/dev/hidraw5"}' ||
    fail "the line: the first of two with one serial number"
record_has 1-7 '{"outcome": "updated", "serial": "SAME0001", "path": "/dev/hidraw6"}' ||
    fail "the line: the second of two with one serial number"
record_has 1-8 '{"outcome": "not-in-upgrade-mode", "step": "connect", "siteCode": 307, "closingLine": "Device is not in upgrade mode(377)"}' ||
    fail "the line: the device not in upgrade mode"
for device in 1 2 5 6 7; do
    cmp -s "d$device" "$image" || fail "the line: device $device's flash is not the image"
done
! cmp -s d3 "$image" || fail "the line: the failing device holds the image"
cmp -s d4 "$work/factory-current" || fail "the line: the current device was written"
cmp -s d8 "$work/factory" || fail "the line: the device not in upgrade mode was written"
grep -qxF "1-1 KVSIM0001: back after its update, the same device restarted: not updated again (to update it again, unplug it for more than 5 s)" out ||
    fail "the line: the restart is not said: $(cat out)"
[[ $(grep -c '^1-5 KVSIM0005: updating$' out) == 2 && $(grep -c ': updating$' out) == 9 ]] ||
    fail "the line: not nine turns: $(grep updating out)"
grep -qxF "5 updated, 3 failed, 1 skipped" out || fail "the line: no summary: $(tail -n 3 out)"
grep -qxF "1-3 KVSIM0003: failed: Device download data Error(1251) (its log: $(python3 -c '
import json, sys
print(next(json.loads(l)["log"] for l in open("record.jsonl") if "1-3" in l))'))" out ||
    fail "the line: the failure's line: $(grep 1-3 out)"
[[ $(head -n 1 err) == "Waiting for $device_name devices ($device_ids) to be plugged in; updating up to 4 at once, until 9 have ended. The record goes to record.jsonl, each device's log to logs. Ctrl+C takes no new devices" ]] ||
    fail "the line: standard error $(cat err)"
# Each turn's log, in its own file named by serial number and time: kept as
# --log keeps it, about its device alone.
mapfile -t logs < <(python3 -c 'import json
for line in open("record.jsonl"): print(json.loads(line)["log"])')
[[ $(find logs -type f | wc -l) == 9 ]] || fail "the line: $(find logs -type f | wc -l) logs, not 9"
for log in "${logs[@]}"; do
    [[ $log =~ ^logs/(KVSIM000[0-9]|SAME0001)_[0-9]{8}T[0-9]{6}\.[0-9]{3}Z(_2)?\.log$ ]] ||
        fail "the line: a log named $log"
    location=$(python3 -c 'import json, sys
print(next(json.loads(l)["location"] for l in open("record.jsonl") if json.loads(l)["log"] == sys.argv[1]))' "$log")
    if [[ $(head -n 1 "$log") != "# kelvane-cli "* ]] ||
        [[ $(grep -c '^# Device: ' "$log") != 1 ]] || ! grep -q "^# Device: .* at $location)\$" "$log" ||
        [[ $(grep -v '^#' "$log" | grep -cvE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z ') != 0 ]]; then
        fail "the line: $log is no log of the device at $location: $(head -n 20 "$log")"
    fi
done
grep -q " Update complete, new version is FW v$image_version\$" "$(python3 -c 'import json
print([json.loads(l)["log"] for l in open("record.jsonl") if json.loads(l)["location"] == "1-1"][0])')" ||
    fail "the line: 1-1's log does not end the update"

# --json: the same turns as events tagged with their device, and a device
# whose texts would break a line or a path.
odd=$'../x\n"$(id)'
"$sim" --devices 2 --for 2 --serial "$odd" --fault "data:refuse,times=always,at=$(data_at 0x100)" -- \
    "$cli" station --json --count 2 --record json.jsonl --log-dir json-logs >json 2>json-err </dev/null
status=$?
[[ $status == 4 ]] || fail "--json: exit status $status"
[[ ! -s json-err ]] || fail "--json: standard error $(cat json-err)"
python3 "$check_station" json 4 json.jsonl || fail "--json: the events are wrong"
python3 -c 'import json, sys
lines = [json.loads(l) for l in open("json.jsonl")]
odd = [l for l in lines if l["location"] == "1-2"][0]
sys.exit(odd["serial"] != sys.argv[1] or not odd["log"].startswith("json-logs/.._x____id__"))' "$odd" ||
    fail "--json: the odd serial number's line: $(cat json.jsonl)"
[[ $(find json-logs -type f | wc -l) == 2 && ! -e x && ! -e ../x ]] ||
    fail "--json: a log went elsewhere: $(find . -type f)"

# start_station "SIM_OPTION..." ARG...: the station in the background,
# $station_pid once it runs.
start_station() {
    local options
    read -ra options <<<"$1"
    shift
    rm -f pid
    # shellcheck disable=SC2016 # the inner shell expands them
    "$sim" "${options[@]}" -- sh -c 'echo $$ >pid; exec "$@"' sh "$cli" station "$@" \
        >out 2>err </dev/null &
    sim_pid=$!
    wait_for "the station to start" test -s pid
    station_pid=$(cat pid)
}
# finish: the station's exit status, once it has ended.
finish() {
    ended_by_itself "$station_pid" || fail "the station did not end within two minutes"
    station_pid=
    wait "$sim_pid"
    local status=$?
    sim_pid=
    return $status
}

# The first signal takes no new devices and lets the update in progress end
# (which a late reply draws out); the device plugged in after it is not taken.
rm -f record.jsonl
start_station "--devices 2 --for 1 --fault data:delay=$late,at=$(data_at 0x100) --for 2 --plug-after 3000" \
    --record record.jsonl
wait_for "the first update" grep -q '^1-1 KVSIM0001: updating$' out
kill -INT "$station_pid"
wait_for "the notice" grep -q '^kelvane-cli: taking no new devices; the 1 update in progress goes on to its end' err
finish
status=$?
[[ $status == 0 ]] || fail "one signal: exit status $status"
if [[ $(wc -l <record.jsonl) != 1 ]] || ! record_has 1-1 '{"outcome": "updated"}'; then
    fail "one signal: the record $(cat record.jsonl)"
fi
! grep -q '^1-2' out || fail "one signal: the device plugged in later was taken: $(cat out)"
# While the devices are written logind holds the machine, once for each; a
# second signal stops their updates after the report in flight.
inhibitors() {
    "$support/system_bus.sh" inhibitors "$DBUS_SYSTEM_BUS_ADDRESS"
}
held="sleep:shutdown:idle:handle-lid-switch|Kelvane|Writing the $device_name's firmware|block"
rm -f record.jsonl
start_station "--devices 2 --latency 1" --record record.jsonl
wait_for "both held" test "$(inhibitors)" == "$held"$'\n'"$held"
kill -INT "$station_pid"
sleep 0.3
kill -TERM "$station_pid"
finish
status=$?
[[ $status == 4 ]] || fail "two signals: exit status $status"
for place in 1-1 1-2; do
    record_has "$place" '{"outcome": "failed", "step": "data", "closingLine": "Update stopped as asked, after the report in flight: the device stays in upgrade mode without complete firmware, run the update again"}' ||
        fail "two signals: the record of $place"
done
[[ -z $(inhibitors) ]] || fail "two signals: logind still holds $(inhibitors)"
# With no device in progress, the first signal ends the station.
rm -f record.jsonl
start_station "--plug-after 60000" --record record.jsonl
wait_for "the wait" grep -q "^Waiting for $device_name devices" err
kill -INT "$station_pid"
finish
status=$?
[[ $status == 0 && ! -s record.jsonl ]] || fail "a signal while waiting: exit status $status, $(cat record.jsonl)"
grep -qxF "0 updated, 0 failed, 0 skipped" out || fail "a signal while waiting: $(cat out)"

# On a terminal, the devices in progress in a table below the lines; late
# replies early in the data take the write past the seconds that the time
# left waits for, with most of the data still to come.
late_early=()
for offset in 0x1000 0x2000 0x3000 0x4000 0x5000; do
    late_early+=(--fault "data:delay=$late,at=$(data_at "$offset")")
done
script -qefc "'$sim' --devices 2 ${late_early[*]} -- '$cli' station --count 2 \
    --record tty.jsonl" /dev/null >terminal </dev/null
status=$?
[[ $status == 0 ]] || fail "on a terminal: exit status $status"
for row in 'Place     Serial         Done   Left  State' \
    '1-1       KVSIM0001       [ 0-9][0-9]\.[0-9]% [0-9]{2}:[0-9]{2} writing' \
    '1-2       KVSIM0002       [ 0-9][0-9]\.[0-9]% [0-9]{2}:[0-9]{2} writing' \
    '1-2       KVSIM0002      100\.0% [0-9]{2}:[0-9]{2} finishing'; do
    grep -qE "^(.*\[J)?$row"$'\r$' terminal ||
        fail "on a terminal: no row \"$row\": $(tail -c 600 terminal | sed -n l)"
done
[[ $(tail -n 1 terminal) == "2 updated, 0 failed, 0 skipped"$'\r' ]] ||
    fail "on a terminal: it does not end with the summary: $(tail -c 300 terminal | sed -n l)"

# A record that cannot be written is said before anything is done.
"$sim" -- "$cli" station --record "no folder/record.jsonl" >out 2>err </dev/null
status=$?
[[ $status == 1 && $(tail -n 1 err) == "kelvane-cli: cannot write the record to no folder/record.jsonl (No such file or directory): give --record a file in a folder you can write to" ]] ||
    fail "an unwritable record: exit status $status, $(cat err)"

conclude "kelvane-cli station: all scenarios passed"
