#!/usr/bin/env bash
# kelvane-cli's connect and update commands against the virtual device, as a
# user or a script sees them: exit status, the log on standard output, the
# boxes on standard error, the device's flash after an update, and the status
# line on a terminal.
# Each scenario runs again with --json, whose lines must parse and carry the
# same log and boxes, with one result (check_json_events.py).
# What is expected follows from the configuration that kelvane-cli carries
# (and kelvane-sim, whose device it describes) and from the image.
# Usage: cli_update_test.sh KELVANE_SIM KELVANE_CLI EMBEDDED_CONFIG EMBEDDED_IMAGE
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
check_json="$(dirname "${BASH_SOURCE[0]}")/../support/check_json_events.py"

sim=$1
cli=$2
config=$3
image=$4
configured_device "$config" "$image"
complete="Update complete, new version is FW v$image_version"
complete_box="Update complete, new version is FW V$image_version"
current="Current version: v$factory_version"
# Our lines after the updater's: the device reached, the closing pause, and
# the advice after each failure, in a terminal's words.
connected="Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1: Update takes it"
connected+=" from v$factory_version to v$image_version"
checking="Checking the new firmware…"
plug_in="Plug the $device_name in while it is in upgrade mode, as the steps at the start of the"
plug_in+=" log say, and run kelvane-cli again"
not_upgrade_mode="The $device_name did not answer as it does in upgrade mode: unplug it, start it"
not_upgrade_mode+=" in upgrade mode as the steps at the start of the log say, and run kelvane-cli again"
refused_advice="The $device_name refused the update. Try again: run kelvane-cli update again; if it"
refused_advice+=" is refused again, send this log to support (kelvane-cli --log FILE keeps it)"
# data_at OFFSET: the device address of the data report OFFSET bytes into the image.
data_at() {
    printf '0x%x' $((data_base + $1))
}
# attempts LINE: the line once for each attempt of a command.
attempts() {
    local _
    for _ in $(seq "$retry_count"); do
        echo "$1"
    done
}
# As on a desktop, logind holds sleep and shutdown off during the update, so
# standard error holds the boxes alone.
with_logind_mock || exit 1

# scenario NAME STATUS COMMAND BOX [SIM_OPTION...] -- LAST_LOG_LINE...
# Runs kelvane-cli COMMAND (its words) inside kelvane-sim with the options, the device's
# flash written to $work/flash. Expects the exit status, the log to end with
# the given lines, and standard error to hold exactly the box text (nothing
# when BOX is empty: off a terminal there is no status line; a notice counts
# as a box). Then the same
# with --json: its result names the step and site code in $failed ("- -"
# when unset).
scenario() {
    local name=$1 status=$2 command box=$4 step_site
    read -ra command <<<"$3"
    read -ra step_site <<<"${failed:-- -}"
    shift 4
    local options=()
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    "$sim" "${options[@]}" --flash-out "$work/flash" -- "$cli" "${command[@]}" \
        >"$work/out" 2>"$work/err" </dev/null
    local got=$?
    [[ $got == "$status" ]] || fail "$name: exit status $got, expected $status"
    printf '%s\n' "$@" >"$work/expected"
    tail -n $# "$work/out" >"$work/tail"
    cmp -s "$work/tail" "$work/expected" ||
        fail "$name: log ends $(sed -n l "$work/tail"), expected $(sed -n l "$work/expected")"
    if [[ -n $box ]]; then
        printf '%s\n' "$box" >"$work/expected-box"
    else
        : >"$work/expected-box"
    fi
    cmp -s "$work/err" "$work/expected-box" ||
        fail "$name: standard error $(sed -n l "$work/err"), expected $(sed -n l "$work/expected-box")"

    "$sim" "${options[@]}" --flash-out "$work/flash-json" -- "$cli" "${command[@]}" --json \
        >"$work/json" 2>"$work/json-err" </dev/null
    got=$?
    [[ $got == "$status" ]] || fail "$name --json: exit status $got, expected $status"
    python3 "$check_json" "$work/json" "$got" "$work/out" "$work/err" "${step_site[@]}" ||
        fail "$name --json: the events are wrong"
    [[ ! -s $work/json-err ]] || fail "$name --json: standard error $(sed -n l "$work/json-err")"
}

scenario "update" 0 update "$complete_box" -- "" "$current" "$connected" "$checking" "$complete"
cmp -s "$work/flash" "$image" || fail "update: the device's flash differs from the embedded image"

scenario "connect" 0 connect "" -- "" "$current" "$connected"
failed="connect -" scenario "no matching device" 2 update "Can't find device, please connect device!" --vid 1234 -- \
    "Can't find device" "$plug_in"
mapfile -t refused < <(attempts "Can't enter into upgrade mode(318)")
failed="connect 318" scenario "not in upgrade mode" 3 update "Device is not in upgrade mode(377)" \
    --fault start:refuse,times=always -- "${refused[@]}" "Device is not in upgrade mode(377)" \
    "$not_upgrade_mode"
mapfile -t refused < <(attempts "Can't write data(1211)")
failed="data 1211" scenario "data refused on every attempt" 4 update "Device download data Error(1251)" \
    --fault "data:refuse,times=always,at=$(data_at 0x100)" -- "${refused[@]}" \
    "Device download data Error(1251)" "$refused_advice"

# A device busy twice on one report, then refusing the next once: the late
# replies to the first report and its retry must not be taken for the next
# report's, or its refusal would be thrown away and the report never sent.
"$sim" --fault "data:busy=$((timeout_ms * 3 / 2)),times=2,at=$(data_at 0x3E0)" \
    --fault "data:refuse,at=$(data_at 0x3F0)" \
    --flash-out "$work/flash" -- "$cli" update >"$work/out" 2>/dev/null </dev/null
status=$?
printf '%s\n' "Read data reply fail(1200)" "Read data reply fail(1200)" "Can't write data(1211)" \
    "$checking" "$complete" >"$work/expected"
if [[ $status != 0 ]] || ! tail -n 5 "$work/out" | cmp -s - "$work/expected"; then
    fail "busy twice, then a refusal: status $status, log $(tail -n 6 "$work/out" | sed -n l)"
fi
cmp -s "$work/flash" "$image" || fail "busy twice, then a refusal: the flash differs from the image"

# The time left, once two seconds of data have passed (here three slow
# replies at the start): every progress event after that has it, and the
# last, with every byte written, has the closing pause's three seconds.
"$sim" --fault "data:delay=1000,times=3,at=$(data_at 0x10)-$(data_at 0x30)" -- "$cli" update \
    --json >"$work/json" 2>/dev/null </dev/null
python3 "$check_json" "$work/json" 0 || fail "time left: the events are wrong"
python3 -c 'import json, sys
progress = [e for e in map(json.loads, open(sys.argv[1], encoding="utf-8")) if e["event"] == "progress"]
known = [e["remainingMs"] for e in progress if e["remainingMs"] is not None]
first = next(i for i, e in enumerate(progress) if e["remainingMs"] is not None)
sys.exit(not (len(known) == len(progress) - first > len(progress) // 2 and known[-1] == 3000))' \
    "$work/json" || fail "time left: $(grep -m 3 -v '"remainingMs":null' "$work/json" | grep progress)"

# Two devices with the same IDs: list shows both and sends them nothing;
# --device picks one by node, USB location or serial number, and an update
# writes only its flash; without --device the first is taken, with a notice.
first_dev="/dev/hidraw0 ($device_ids, Kelvane virtual device, serial KVSIM0001, at 1-1)"
second_dev="/dev/hidraw1 ($device_ids, Kelvane virtual device, serial KVSIM0002, at 1-2)"
"$sim" --second-device -- "$cli" list >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 0 && $(cat "$work/out") == "$first_dev"$'\n'"$second_dev" && ! -s $work/err ]] ||
    fail "list: status $status, $(cat "$work/out" "$work/err")"
"$sim" --second-device -- "$cli" list --json >"$work/json" </dev/null
python3 "$check_json" "$work/json" 0 || fail "list --json: the events are wrong"
[[ $(grep -c '"event":"device"' "$work/json") == 2 ]] || fail "list --json: $(cat "$work/json")"
"$sim" --vid 1234 -- "$cli" list >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 2 && ! -s $work/out && $(cat "$work/err") == "No $device_name ($device_ids) is plugged in" ]] ||
    fail "list without a device: status $status, $(cat "$work/out" "$work/err")"

for spec in /dev/hidraw1 1-2 KVSIM0002; do
    "$sim" --second-device -- "$cli" connect --json --device "$spec" >"$work/json" </dev/null
    python3 "$check_json" "$work/json" 0 || fail "connect --device $spec: the events are wrong"
    grep -q '^{"event":"device","path":"/dev/hidraw1",' "$work/json" ||
        fail "connect --device $spec did not take /dev/hidraw1: $(head -c 300 "$work/json")"
done

"$sim" --second-device --flash-out "$work/untouched" -- true
"$sim" --second-device --flash-out "$work/flash" --second-flash-out "$work/flash2" -- \
    "$cli" update --device 1-2 >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 0 ]] || fail "update --device 1-2: exit status $status"
cmp -s "$work/flash2" "$image" || fail "update --device 1-2: the second device's flash is not the image"
cmp -s "$work/flash" "$work/untouched" || fail "update --device 1-2: the first device's flash changed"

# --device never guesses. A serial number that two devices share names both:
# refused before anything is sent, each listed with how to choose, exit
# status 64 (the command line must change). A location names the device
# plugged in there, though the other's serial number reads the same.
"$sim" --second-device --flash-out "$work/untouched" -- true
for form in text json; do
    json_option=()
    [[ $form == json ]] && json_option=(--json)
    "$sim" --second-device --serial SAME0001 --second-serial SAME0001 --flash-out "$work/flash" \
        --second-flash-out "$work/flash2" -- "$cli" update --device SAME0001 "${json_option[@]}" \
        >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [[ $status == 64 ]] || fail "--device naming two ($form): exit status $status"
    if ! cmp -s "$work/flash" "$work/untouched" || ! cmp -s "$work/flash2" "$work/untouched"; then
        fail "--device naming two ($form): a device was written"
    fi
    [[ ! -s $work/err ]] || fail "--device naming two ($form): standard error $(cat "$work/err")"
done
python3 "$check_json" "$work/out" 64 || fail "--device naming two --json: the events are wrong"
grep -q '"outcome":"usage",.*"error":"kelvane-cli: --device SAME0001 names several devices' "$work/out" ||
    fail "--device naming two --json: $(tail -n 1 "$work/out")"
"$sim" --second-device --serial SAME0001 --second-serial SAME0001 -- "$cli" connect \
    --device SAME0001 >"$work/out" 2>"$work/err" </dev/null
printf '%s\n' "\"SAME0001\" names 2 $device_name devices that are plugged in, so none was used and nothing was sent:" \
    "/dev/hidraw0 ($device_ids, Kelvane virtual device, serial SAME0001, at 1-1)" \
    "/dev/hidraw1 ($device_ids, Kelvane virtual device, serial SAME0001, at 1-2)" \
    "Give kelvane-cli --device the node or USB location of the one to use (kelvane-cli list shows them all), or unplug the others" |
    cmp -s - <(tail -n 4 "$work/out") || fail "--device naming two: the log ends $(tail -n 4 "$work/out")"
"$sim" --second-device --serial 1-2 --flash-out "$work/flash" --second-flash-out "$work/flash2" -- \
    "$cli" update --device 1-2 >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 0 ]] || fail "--device 1-2 with a serial number 1-2: exit status $status"
if ! cmp -s "$work/flash2" "$image" || ! cmp -s "$work/flash" "$work/untouched"; then
    fail "--device 1-2 with a serial number 1-2: not the device at 1-2 was written"
fi

# A device's texts cannot forge a line or drive the terminal: list, the kept
# log's header and the log show their control characters as \xNN; JSON keeps
# the real text.
odd=$'Tamberlo\n/dev/hidraw9 (1209:0001, forged)\e]0;pwned\a\e[2J'
shown='Tamberlo\x0a/dev/hidraw9 (1209:0001, forged)\x1b]0;pwned\x07\x1b[2J'
odd_dev="/dev/hidraw0 ($device_ids, $shown, serial KVSIM0001, at 1-1)"
"$sim" --product "$odd" -- "$cli" list >"$work/out" 2>"$work/err" </dev/null
[[ $(cat "$work/out") == "$odd_dev" ]] || fail "list of an odd product name: $(sed -n l "$work/out")"
"$sim" --product "$odd" --second-device -- "$cli" connect --log "$work/odd.log" >"$work/out" \
    2>"$work/err" </dev/null
if [[ $(grep -c '^# Device: ' "$work/odd.log") != 1 ]] || ! grep -qxF "# Device: $odd_dev" "$work/odd.log"; then
    fail "--log with an odd product name: $(sed -n l "$work/odd.log")"
fi
grep -qF "Using $odd_dev; 1 other device" "$work/err" ||
    fail "several devices with an odd product name: $(sed -n l "$work/err")"
for file in "$work/out" "$work/err" "$work/odd.log"; do
    [[ $(LC_ALL=C tr -d '\n\040-\176\200-\377' <"$file" | wc -c) == 0 ]] ||
        fail "a control character reached $(basename "$file"): $(sed -n l "$file")"
done
"$sim" --product "$odd" -- "$cli" list --json >"$work/json" </dev/null
python3 -c 'import json, sys
device = json.loads(open(sys.argv[1], encoding="utf-8").readline())
sys.exit(device["name"] != sys.argv[2])' "$work/json" "$odd" ||
    fail "list --json does not keep the real name: $(head -n 1 "$work/json")"

failed="connect -" scenario "--device naming nothing" 2 "update --device=Gerät-9" \
    "Can't find device, please connect device!" --second-device -- \
    "Can't find device" \
    "No $device_name plugged in is \"Gerät-9\": give a node, USB location or serial number that kelvane-cli list shows"

several="Using $first_dev; 1 other device with the same IDs is plugged in: choose one with"
several+=" kelvane-cli --device (kelvane-cli list shows them all), or unplug the others"
scenario "several devices" 0 connect "$several" --second-device -- "" "$current" "$connected"
grep -qF '{"event":"notice","text":"Using /dev/hidraw0 (' "$work/json" ||
    fail "several devices --json: no notice"

# --log: a header, the device once known and every line of the log with its
# time, appended run after run, at a path that is not ASCII; a file that
# cannot be written is said once on standard error and the update goes on.
kept="$work/Protököll.log"
"$sim" -- "$cli" update --log "$kept" >"$work/out" 2>/dev/null </dev/null ||
    fail "update --log: exit status $?"
"$sim" -- "$cli" connect --log="$kept" >>"$work/out" 2>/dev/null </dev/null ||
    fail "connect --log: exit status $?"
[[ $(grep -c "^# kelvane-cli [0-9.]*\$" "$kept") == 2 &&
    $(grep -c '^# System: Linux [^ ]* [^ ]*$' "$kept") == 2 &&
    $(grep -cxF "# Device: $first_dev" "$kept") == 2 ]] ||
    fail "--log: no header, system or device twice: $(grep '^#' "$kept")"
timed='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '
[[ $(grep -v '^#' "$kept" | grep -cvE "$timed") == 0 ]] ||
    fail "--log: lines without their time: $(grep -v '^#' "$kept" | grep -vE "$timed" | head -n 3)"
grep -v '^#' "$kept" | cut -c26- | cmp -s - "$work/out" ||
    fail "--log: the lines differ from the log: $(grep -v '^#' "$kept" | cut -c26- | diff "$work/out" -)"
"$sim" --flash-out "$work/flash" -- "$cli" update --log "$work/no folder/x.log" \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
unwritable="kelvane-cli: cannot write the log to $work/no folder/x.log (No such file or directory);"
unwritable+=" the update goes on without it: give --log a file in a folder you can write to"
[[ $status == 0 && $(cat "$work/err") == "$unwritable"$'\n'"$complete_box" ]] ||
    fail "update --log to a missing folder: status $status, $(cat "$work/err")"
cmp -s "$work/flash" "$image" || fail "update --log to a missing folder: the flash is not the image"

# On a terminal the status line shows the full bar and the elapsed time, which
# the timer ticks on through the closing pause of three seconds; it ends with
# the write, on a line of its own, and is not drawn again after the last
# line. The box is not printed where the log line next to it is seen.
script -qefc "'$sim' -- '$cli' update" /dev/null >"$work/tty" </dev/null
status=$?
[[ $status == 0 ]] || fail "update on a terminal: exit status $status"
grep -qE '\[#{30}\] 100\.0%  00:0[3-9]'$'\r$' "$work/tty" ||
    fail "update on a terminal: no full bar with the elapsed time: $(tail -c 300 "$work/tty" | sed -n l)"
[[ $(tail -n 1 "$work/tty") == "$complete"$'\r' ]] ||
    fail "update on a terminal: it does not end with the last line: $(tail -c 300 "$work/tty" | sed -n l)"
! grep -qF "$complete_box" "$work/tty" ||
    fail "update on a terminal: the box repeats the log line"

# A terminal 40 columns wide: every drawing of the status line fits short
# of its last column, so that none wraps.
script -qefc "stty cols 40 && '$sim' -- '$cli' update" /dev/null >"$work/tty" </dev/null
status=$?
[[ $status == 0 ]] || fail "update on a narrow terminal: exit status $status"
widest=$(sed 's/\x1b\[K/\n/g' "$work/tty" | tr -d '\r' | grep '%  ' | awk '{ if (length > n) n = length } END { print n + 0 }')
((widest > 0 && widest < 40)) ||
    fail "update on a 40-column terminal: a status line $widest columns wide: $(tail -c 200 "$work/tty" | sed -n l)"

conclude "kelvane-cli connect and update: all scenarios passed"
