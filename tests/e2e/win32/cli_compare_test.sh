#!/usr/bin/env bash
# kelvane-cli.exe under wine against kelvane-cli on Linux: for each scenario of
# the virtual device, the whole log (standard output), the boxes (standard
# error) and the exit status must be the same; after the successful update
# both devices' flash must equal the embedded image. The failures run with
# the short test configuration, whose waits and image are short; the
# successful update with the programs of the build (skipped when given as
# "-"), whose configuration kelvane-sim's own device follows.
# Usage: cli_compare_test.sh KELVANE_SIM SHORT_CONFIG LINUX_CLI_SHORT WINDOWS_CLI_SHORT
#            LINUX_CLI WINDOWS_CLI EMBEDDED_CONFIG EMBEDDED_IMAGE
#        (WINEPREFIX and KELVANE_WAIT_HID set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

sim=$1
short_config=$2
linux_short=$3
windows_short=$4
linux_cli=$5
windows_cli=$6
config=$7
image=$8
configured_device "$short_config"
short_ids=$device_ids
short_name=$device_name
if [[ $windows_cli != - ]]; then
    configured_device "$config" "$image"
fi
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
wine_test_begin
# The Linux programs meet logind, so that they hold the machine during an
# update as the Windows ones do, with nothing said on standard error.
with_logind_mock || exit 1

# scenario NAME LINUX_CLI WINDOWS_CLI VID:PID [SIM_OPTION...]: `update`
# (with the arguments in cli_args, when set) through both builds; VID:PID as
# for wine_in_sim.
scenario() {
    local name=$1 linux_cli=$2 windows_cli=$3 ids=$4 args=("${cli_args[@]:-update}")
    shift 4
    "$sim" "$@" --flash-out "$work/linux.flash" -- "$linux_cli" "${args[@]}" \
        >"$work/linux.out" 2>"$work/linux.err" </dev/null
    echo $? >"$work/linux.status"
    wine_in_sim "$sim" "$ids" "$@" --flash-out "$work/windows.flash" -- "$windows_cli" \
        "${args[@]}" >"$work/windows.out" 2>"$work/windows.err" </dev/null
    echo $? >"$work/windows.status"
    # Where 32-bit wine is installed, wine starts every program through its
    # 32-bit loader, whose ld.so cannot load kelvane-sim's 64-bit preloads
    # (only wine's 64-bit device services need them) and says so.
    sed -i '/^ERROR: ld\.so: object .* from LD_PRELOAD cannot be preloaded .*: ignored\.$/d' \
        "$work/windows.err"
    local part
    for part in out err status; do
        compared "$work/linux.$part" "$work/windows.$part" ||
            fail "$name: the $part differs: $(diff "$work/linux.$part" "$work/windows.$part")"
    done
    echo "$name: exit status $(cat "$work/windows.status"), last line" \
        "\"$(tail -n 1 "$work/windows.out")\""
}

# compared A B: whether the two files are the same; with repeats_are_noise
# set, a log's attempt time-out lines are left out on both sides. Now and
# then wine's HID stack holds a reply past the shipped time-out of 3 s: the
# line and a repeat that then succeeds are the updater doing its job. Where
# a scenario makes the time-outs, they are compared.
attempt_timeout='^(Write|Read) .* fail\([0-9]+\)$'
compared() {
    if [[ -n ${json_events:-} ]]; then
        # The device event names the platform's own path for the device.
        cmp -s <(grep -v '^{"event":"device",' "$1" | without_location) \
            <(grep -v '^{"event":"device",' "$2" | without_location)
        return
    fi
    if [[ -z ${repeats_are_noise:-} ]]; then
        cmp -s <(without_location <"$1") <(without_location <"$2")
        return
    fi
    cmp -s <(grep -Ev "$attempt_timeout" "$1" | without_location) \
        <(grep -Ev "$attempt_timeout" "$2" | without_location)
}


if [[ $windows_cli != - ]]; then
    repeats_are_noise=1
    scenario "success" "$linux_cli" "$windows_cli" "$device_ids"
    repeats_are_noise=
    repeats=$(grep -cE "$attempt_timeout" "$work/windows.out")
    ((repeats == 0)) || echo "note: $repeats report(s) repeated after a time-out under wine"
    for build in linux windows; do
        cmp -s "$work/$build.flash" "$image" ||
            fail "success: the flash after the $build update differs from the embedded image"
    done
    [[ $(cat "$work/windows.status") == 0 ]] ||
        fail "success: exit status $(cat "$work/windows.status")"
fi

# One updater per device under wine too: a connect and an update started
# during an update find the device held (the first opened it sharing it for
# reading only), say so and exit with 2; list still works; the first update
# ends untouched with the image in flash. All inside one kelvane-sim, as
# wine_in_sim runs one program.
if [[ $windows_cli != - ]]; then
    wine_stop
    # shellcheck disable=SC2016 # expanded by the inner shell
    "$sim" --flash-out "$work/held.flash" -- sh -c '
        wine "$KELVANE_WAIT_HID" "${2%:*}" "${2#*:}" >&2 || exit 125
        wine "$0" update >"$1/first.out" 2>/dev/null </dev/null &
        first=$!
        until grep -q "^Current version" "$1/first.out"; do sleep 0.1; done
        for command in connect update list; do
            wine "$0" "$command" >"$1/$command.out" 2>/dev/null </dev/null
            echo $? >"$1/$command.status"
        done
        wait $first
        status=$?
        wineserver --kill
        exit $status' "$windows_cli" "$work" "$device_ids" </dev/null
    status=$?
    [[ $status == 0 ]] || fail "the first of two updaters under wine: exit status $status"
    [[ $(tail -n 1 "$work/first.out") == "Update complete, new version is FW v$image_version" ]] ||
        fail "the first of two updaters under wine: its log ends $(tail -n 3 "$work/first.out")"
    cmp -s "$work/held.flash" "$image" ||
        fail "the first of two updaters under wine: the flash differs from the image"
    held="^\\\\\\\\\\?\\\\hid#.* is a $device_name that another updater is using: wait until its update has ended, or close that updater, then press Connect again\$"
    for command in connect update; do
        [[ $(cat "$work/$command.status") == 2 ]] ||
            fail "$command during an update under wine: exit status $(cat "$work/$command.status")"
        if [[ $(tail -n 2 "$work/$command.out" | head -n 1) != "Can't find device" ]] ||
            ! tail -n 1 "$work/$command.out" | grep -qiE "$held"; then
            fail "$command during an update under wine: the log ends $(tail -n 2 "$work/$command.out")"
        fi
    done
    if [[ $(cat "$work/list.status") != 0 ]] ||
        ! grep -q "^\\\\\\\\?\\\\hid#.* ($device_ids, Kelvane virtual device, serial KVSIM0001)\$" "$work/list.out"; then
        fail "list during an update under wine: status $(cat "$work/list.status"), $(cat "$work/list.out")"
    fi
    echo "two updaters: the second found the device held"
fi

# short NAME VID:PID [SIM_OPTION...]: the scenario with the short
# configuration's programs and device.
short() {
    scenario "$1" "$linux_short" "$windows_short" "$2" --config "$short_config" "${@:3}"
}
short "no device" 1234:0001 --vid 1234
short "not in upgrade mode" "$short_ids" --fault start:refuse,times=always
short "erase refused" "$short_ids" --fault erase:refuse,times=always
short "one data reply dropped" "$short_ids" --fault data:drop,at=0x3F100
short "unplugged during the data" "$short_ids" --fault data:unplug,at=0x3F100
short "silent from the version read" "$short_ids" --fault start:silence,after=1
# Its closing line, before the line of advice.
[[ $(tail -n 2 "$work/windows.out" | head -n 1) == "Write get version code fail(1370)" ]] ||
    fail "the short scenarios did not run to the version read"
# --json through both builds: the same events but the device's, each line
# JSON, one result with the step and site code.
cli_args=(update --json)
json_events=1
short "not in upgrade mode, as JSON" "$short_ids" --fault start:refuse,times=always
json_events=
python3 "$(dirname "${BASH_SOURCE[0]}")/../../support/check_json_events.py" "$work/windows.out" \
    "$(cat "$work/windows.status")" - - connect 318 || fail "--json under wine: the events are wrong"
grep -qiF '{"event":"device","path":"\\\\?\\hid#' "$work/windows.out" ||
    fail "--json under wine: no device event with an interface path: $(head -c 400 "$work/windows.out")"

# Two devices: list shows both by interface path and serial number, and
# --device takes the one its serial number names.
wine_in_sim "$sim" "$short_ids" --config "$short_config" --second-device -- "$windows_short" \
    list >"$work/list" 2>/dev/null
[[ $(grep -c "^\\\\\\\\?\\\\hid#.* ($short_ids, Kelvane virtual device, serial KVSIM000[12])\$" \
    "$work/list") == 2 ]] || fail "list under wine: $(cat "$work/list")"
wine_in_sim "$sim" "$short_ids" --config "$short_config" --second-device -- "$windows_short" \
    connect --json \
    --device KVSIM0002 >"$work/chosen" 2>/dev/null
if ! grep -q '^{"event":"device",.*"serial":"KVSIM0002"' "$work/chosen" ||
    ! grep -qx '{"event":"result","status":0,"outcome":"ok"}' "$work/chosen"; then
    fail "connect --device KVSIM0002 under wine: $(grep -v '"log"' "$work/chosen")"
fi

# The device appears only after the program has started to wait for it
# (wine itself takes about two seconds to start).
cli_args=(update --wait=30)
short "plugged in while waiting" - --plug-after 4000
if ! grep -q "^Waiting for the $short_name ($short_ids) to be plugged in" "$work/windows.err" ||
    [[ $(cat "$work/windows.status") != 0 ]]; then
    fail "plugged in while waiting: no wait, or exit status $(cat "$work/windows.status")"
fi
# With --device the wait is for the device it names: the first is there at
# once, the chosen second comes later; a wait that took the first would end
# in "Can't find device" (exit status 2).
cli_args=(connect --wait=30 --device KVSIM0002)
short "the chosen one plugged in while waiting" - --second-device --second-plug-after 4000
if ! grep -q "^Waiting for the $short_name \"KVSIM0002\" ($short_ids) to be plugged in" \
    "$work/windows.err" || [[ $(cat "$work/windows.status") != 0 ]]; then
    fail "the chosen one plugged in while waiting: no wait, or exit status $(cat "$work/windows.status")"
fi

conclude "kelvane-cli.exe and kelvane-cli agree in every scenario"
