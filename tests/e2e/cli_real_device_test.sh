#!/usr/bin/env bash
# kelvane-cli against what a real machine does to it, inside kelvane-sim: a
# write the device holds past the time-out, a device plugged in while
# kelvane-cli waits for it (any, or the one chosen), a second updater during
# an update, a node the user may not open, signals during and outside an
# update, a reader of the output that goes away, and logind, whose inhibitor
# holds off sleep and shutdown while the firmware is written (logind's mock
# on a private system bus; also one that never answers, none, and no bus at
# all).
# What is expected follows from the configuration that kelvane-cli carries
# (and kelvane-sim, whose device it describes) and from the image.
# Usage: cli_real_device_test.sh KELVANE_SIM KELVANE_CLI EMBEDDED_CONFIG EMBEDDED_IMAGE
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

sim=$1
cli=$2
config=$3
image=$4
configured_device "$config" "$image"
complete="Update complete, new version is FW v$image_version"
sim_pid=
cli_pid=
bus=$(dirname "${BASH_SOURCE[0]}")/../support/system_bus.sh
# kelvane-sim does not pass a signal on, so kelvane-cli is ended on its own.
# shellcheck disable=SC2317 # called by the exit trap
cleanup() {
    [[ -z $cli_pid ]] || kill "$cli_pid" 2>/dev/null
    [[ -z $sim_pid ]] || kill "$sim_pid" 2>/dev/null
    "$bus" stop "$work/system-bus"
    "$bus" stop "$work/no-logind"
    "$bus" stop "$work/silent-logind"
}

# Every kelvane-cli here meets logind's mock, never the machine's logind.
with_logind_mock || exit 1
held="sleep:shutdown:idle:handle-lid-switch|Kelvane|Writing the $device_name's firmware|block"
inhibitors() {
    "$bus" inhibitors "$DBUS_SYSTEM_BUS_ADDRESS"
}
inhibit_calls() {
    "$bus" inhibit-calls "$DBUS_SYSTEM_BUS_ADDRESS"
}

stopped="Update stopped as asked, after the report in flight: the device stays in upgrade mode without complete firmware, run the update again"
warning="kelvane-cli: the firmware is being written; stopping now leaves the device in upgrade mode without firmware. Send the signal again (Ctrl+C) to stop after the report in flight."

# A data write held half as long again as the time-out: one "Write data
# fail", then the update goes on to the end.
# The configuration's time-out ($timeout_ms), which a held write outlasts.
"$sim" --fault "data:stall=$((timeout_ms * 3 / 2)),at=$(printf '0x%x' $((data_base + 0x100)))" \
    --flash-out "$work/flash" -- \
    "$cli" update >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 0 ]] || fail "held write: exit status $status"
[[ $(grep -c '^Write data fail(1186)$' "$work/out") == 1 ]] ||
    fail "held write: not exactly one \"Write data fail(1186)\": $(grep -i fail "$work/out")"
[[ $(tail -n 1 "$work/out") == "$complete" ]] ||
    fail "held write: the log ends $(tail -n 1 "$work/out")"
cmp -s "$work/flash" "$image" || fail "held write: the flash differs from the image"

# waits NAME WAITING FLASH SIM_OPTION... -- ARG...: kelvane-cli update --wait
# with the arguments inside kelvane-sim with the options; expects exit status
# 0, the line WAITING on standard error, and the image in the flash FLASH.
waits() {
    local name=$1 waiting=$2 flash=$3 options=()
    shift 3
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    "$sim" "${options[@]}" -- "$cli" update "$@" >"$work/out" 2>"$work/err" </dev/null
    local status=$?
    [[ $status == 0 ]] || fail "$name: exit status $status: $(tail -n 2 "$work/out") $(cat "$work/err")"
    grep -qxF "$waiting" "$work/err" || fail "$name: no word of the wait: $(cat "$work/err")"
    cmp -s "$flash" "$image" || fail "$name: the flash differs from the image"
}
# The device comes two seconds after kelvane-cli started to wait for it.
waits --wait "Waiting for the $device_name ($device_ids) to be plugged in; Ctrl+C ends the wait" \
    "$work/flash" --plug-after 2000 --flash-out "$work/flash" -- --wait
# With --device the wait is for the device it names: the first is there from
# the start, the chosen second comes two seconds later, and only it is written.
waits "--wait --device" \
    "Waiting for the $device_name \"KVSIM0002\" ($device_ids) to be plugged in; Ctrl+C ends the wait" \
    "$work/flash2" --second-device --second-plug-after 2000 --flash-out "$work/flash" \
    --second-flash-out "$work/flash2" -- --wait=60 --device KVSIM0002
! cmp -s "$work/flash" "$image" || fail "--wait --device: the first device was written"

# A reader that goes away never ends the update, and the exit status stays
# the update's: one that stops reading at the first line (kelvane-cli writes
# on, into a closed pipe, from the start-up on), and a program that quits
# after 60 JSON lines, in the middle of the progress events. kelvane-sim
# starts kelvane-cli with SIGPIPE at its default, as a shell does.
for reader in text json; do
    if [[ $reader == text ]]; then
        "$sim" --flash-out "$work/flash" -- "$cli" update 2>"$work/err" </dev/null | head -n 1 >/dev/null
    else
        "$sim" --flash-out "$work/flash" -- "$cli" update --json </dev/null | head -n 60 >/dev/null
    fi
    status=${PIPESTATUS[0]}
    [[ $status == 0 ]] || fail "a reader of the $reader that quits: exit status $status"
    cmp -s "$work/flash" "$image" || fail "a reader of the $reader that quits: the flash is not the image"
done

# On a machine without udev's daemon nothing announces the device: kelvane-cli
# says so once and finds the device by looking again, without a limit and
# with one, and connects. timeout only ends a wait that would never look.
unannounced() {
    local name="$* without udev's daemon"
    "$sim" --no-udev-daemon --plug-after 1500 -- \
        timeout 120 "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null
    local status=$?
    [[ $status == 0 ]] || fail "$name: exit status $status: $(cat "$work/err")"
    printf '%s\n' "Waiting for the $device_name ($device_ids) to be plugged in; Ctrl+C ends the wait" \
        "udev's daemon is not running, so nothing announces new devices; looking for the $device_name once a second" |
        cmp -s - "$work/err" || fail "$name: standard error says $(cat "$work/err")"
}
unannounced connect --wait
unannounced connect --wait=60

# One updater per device: a connect and an update started during an update
# find the device held, say so and exit with 2; listing still works; the
# first update ends untouched, with the image in flash. They run inside the
# same testbed, where the device gives every opener every reply.
held_by_another="/dev/hidraw0 is a $device_name that another updater is using: wait until its update has ended, or close that updater, then press Connect again"
# shellcheck disable=SC2016 # the inner shell expands them, inside the testbed
"$sim" --flash-out "$work/flash" -- sh -c '
    "$1" update >"$2/first.out" 2>/dev/null </dev/null &
    until grep -q "^Current version" "$2/first.out"; do sleep 0.05; done
    for command in connect update list; do
        "$1" "$command" >"$2/$command.out" 2>/dev/null </dev/null
        echo $? >"$2/$command.status"
    done
    wait $!' sh "$cli" "$work" </dev/null
status=$?
[[ $status == 0 ]] || fail "the first of two updaters: exit status $status"
printf '%s\n' "" "Current version: v$factory_version" \
    "Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1: Update takes it from v$factory_version to v$image_version" \
    "Checking the new firmware…" "$complete" |
    cmp -s - <(sed -n '/^Bin verify passed$/,$p' "$work/first.out" | tail -n +2) ||
    fail "the first of two updaters: its log ends $(tail -n 5 "$work/first.out")"
cmp -s "$work/flash" "$image" || fail "the first of two updaters: the flash differs from the image"
for command in connect update; do
    [[ $(cat "$work/$command.status") == 2 ]] ||
        fail "$command during an update: exit status $(cat "$work/$command.status")"
    printf '%s\n' "Can't find device" "$held_by_another" | cmp -s - <(tail -n 2 "$work/$command.out") ||
        fail "$command during an update: the log ends $(tail -n 2 "$work/$command.out")"
done
[[ $(cat "$work/list.status") == 0 && $(cat "$work/list.out") == "/dev/hidraw0 ($device_ids, Kelvane virtual device, serial KVSIM0001, at 1-1)" ]] ||
    fail "list during an update: status $(cat "$work/list.status"), $(cat "$work/list.out")"

# A node the user may not open: "Can't find device", then the line that says why; exit 2.
# As root, the command runs without the right to override file modes.
as_user=()
if [[ $(id -u) == 0 ]]; then
    as_user=(setpriv "--bounding-set=-dac_override,-dac_read_search" --)
fi
# shellcheck disable=SC2016 # the inner shell expands them, inside the testbed
"$sim" -- sh -c 'chmod 000 "$UMOCKDEV_DIR/dev/hidraw0" && exec "$@"' sh \
    "${as_user[@]}" "$cli" connect >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 2 ]] || fail "unreadable node: exit status $status"
printf '%s\n' "Can't find device" \
    "/dev/hidraw0 is a $device_name but cannot be opened (Permission denied): install the udev rule, see the README" \
    >"$work/expected"
tail -n 2 "$work/out" | cmp -s - "$work/expected" ||
    fail "unreadable node: the log ends $(tail -n 2 "$work/out")"

# Runs kelvane-cli with the arguments inside kelvane-sim with the options
# before --, in the background; its pid in $cli_pid once it has started.
start() {
    local options=()
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    rm -f "$work/pid"
    # shellcheck disable=SC2016 # the inner shell expands them
    "$sim" "${options[@]}" --flash-out "$work/flash" -- \
        sh -c 'echo $$ >"$0"; exec "$@"' "$work/pid" "$cli" "$@" \
        >"$work/out" 2>"$work/err" </dev/null &
    sim_pid=$!
    wait_for "a pid" test -s "$work/pid"
    cli_pid=$(cat "$work/pid")
}

# The status of the background kelvane-sim, once kelvane-cli has ended.
finish() {
    ended_by_itself "$cli_pid" || fail "kelvane-cli did not end within two minutes"
    cli_pid=
    wait "$sim_pid"
    local status=$?
    sim_pid=
    return $status
}

# A connect alone takes no inhibitor.
calls=$(inhibit_calls)
"$sim" -- "$cli" connect >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 0 ]] || fail "connect: exit status $status: $(cat "$work/err")"
[[ $(inhibit_calls) == "$calls" ]] || fail "a connect took an inhibitor"

# During an update the first signal only warns; the second stops the update
# after the report in flight, with exit status 4. logind holds sleep and
# shutdown off from the erase on, after the first signal too, and no longer
# once kelvane-cli has stopped.
start --latency 1 -- update
wait_for "the update to start" grep -q 'Current version' "$work/out"
wait_for "the inhibitor" test "$(inhibitors)" == "$held"
sleep 0.3
kill -INT "$cli_pid"
sleep 0.5
kill -0 "$cli_pid" 2>/dev/null || fail "the first signal ended the update"
grep -qxF "$warning" "$work/err" || fail "no warning after the first signal: $(cat "$work/err")"
[[ $(inhibitors) == "$held" ]] || fail "after the first signal logind holds: $(inhibitors)"
kill -TERM "$cli_pid"
finish
status=$?
[[ $status == 4 ]] || fail "stopped update: exit status $status"
[[ $(tail -n 1 "$work/out") == "$stopped" ]] ||
    fail "stopped update: the log ends $(tail -n 1 "$work/out")"
! cmp -s "$work/flash" "$image" || fail "stopped update: the whole image was written anyway"
wait_for "the inhibitor's release after the stop" test -z "$(inhibitors)"

# One signal alone (the terminal going away) does not keep the update from
# its end; the inhibitor is held until then, and released after.
start -- update
wait_for "the update to start" grep -q 'Current version' "$work/out"
kill -HUP "$cli_pid" || fail "kelvane-cli ended before the SIGHUP"
wait_for "the inhibitor" test "$(inhibitors)" == "$held"
finish
status=$?
[[ $status == 0 ]] || fail "one SIGHUP: exit status $status"
grep -qxF "$warning" "$work/err" || fail "one SIGHUP: no warning, so it came after the update"
cmp -s "$work/flash" "$image" || fail "one SIGHUP: the flash differs from the image"
wait_for "the inhibitor's release after the update" test -z "$(inhibitors)"

# A failed update takes the inhibitor once and lets it go.
calls=$(inhibit_calls)
"$sim" --fault "data:refuse,times=always,at=$(printf '0x%x' $((data_base + 0x100)))" -- \
    "$cli" update >"$work/out" 2>"$work/err" \
    </dev/null
status=$?
[[ $status == 4 ]] || fail "failed update: exit status $status"
[[ $(inhibit_calls) == $((calls + 1)) ]] || fail "the failed update did not take an inhibitor"
wait_for "the inhibitor's release after the failure" test -z "$(inhibitors)"

# Without logind, or without a system bus, the update goes on and standard
# error says once that the machine was not held.
mkdir "$work/no-logind"
DBUS_SYSTEM_BUS_ADDRESS=$("$bus" start "$work/no-logind" $$) || exit 1
for address in "$DBUS_SYSTEM_BUS_ADDRESS" "unix:path=$work/no-bus"; do
    DBUS_SYSTEM_BUS_ADDRESS=$address "$sim" --flash-out "$work/flash" -- "$cli" update \
        >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [[ $status == 0 ]] || fail "$address: exit status $status"
    cmp -s "$work/flash" "$image" || fail "$address: the flash differs from the image"
    [[ $(grep -c '^Sleep and shutdown could not be held off during the update (.*): keep the machine awake and on until it ends$' "$work/err") == 1 ]] ||
        fail "$address: standard error says $(cat "$work/err")"
done
grep -qF '(no system bus: No such file or directory)' "$work/err" ||
    fail "without a bus, standard error says $(cat "$work/err")"

# A logind that never answers is given up after its short time-out: the
# update goes on, and standard error says once that the machine was not held.
mkdir "$work/silent-logind"
address=$("$bus" start "$work/silent-logind" $$ silent-logind) || exit 1
DBUS_SYSTEM_BUS_ADDRESS=$address "$sim" --flash-out "$work/flash" -- "$cli" update \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 0 ]] || fail "a silent logind: exit status $status"
cmp -s "$work/flash" "$image" || fail "a silent logind: the flash differs from the image"
[[ $(cat "$work/err") == "Sleep and shutdown could not be held off during the update (logind: Connection timed out): keep the machine awake and on until it ends"$'\n'"Update complete, new version is FW V$image_version" ]] ||
    fail "a silent logind: standard error says $(cat "$work/err")"

# Outside an update a signal has its usual effect: it ends the wait.
start --plug-after 600000 -- connect --wait
wait_for "the wait to start" grep -q 'Waiting for' "$work/err"
kill -INT "$cli_pid"
finish
status=$?
[[ $status == 130 ]] || fail "SIGINT while waiting: exit status $status, expected 130"

conclude "kelvane-cli held its ground on every real-machine check"
