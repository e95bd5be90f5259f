#!/usr/bin/env bash
# The timing-fault matrix: a reply half as late again as the time-out to each
# kind of command in turn, each followed by nothing, or by one refusal, one
# lost reply or one garbled reply at a later data report, through
# kelvane-cli with the short test configuration (1 s time-out, 4 KiB image)
# inside kelvane-sim. Every row must end "Update complete" with exactly the
# expected attempt lines, exit status 0, and a flash that holds the image: a
# late reply is never taken for a later command's, so every refused or lost
# report is sent again.
#
# The late reply comes from a busy device (busy=MS): it takes no further
# report until it has answered, as a real part busy erasing does, so the
# host's next write waits for the late answer and every row's log is the
# same from run to run.
#
# Usage: timing_matrix_test.sh KELVANE_SIM KELVANE_CLI_SHORT SHORT_IMAGE [wine]
#   wine: KELVANE_CLI_SHORT is the Windows program, run under wine (WINEPREFIX
#   and KELVANE_WAIT_HID set, the prefix made), on the rows marked for it.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

sim=$1
cli=$2
image=$3
platform=${4:-linux}

late_ms=1500   # the short configuration's time-out is 1000 ms
image_at=$((0x3F000))
flash_size=$((0x40000))
later=0x3F800  # a data report well after the late one (0x3F100)

# The late reply: NAME, the fault, and the line its time-out logs.
late_names=(start erase data version end)
declare -A late_fault=(
    [start]="start:busy=$late_ms"
    [erase]="erase:busy=$late_ms"
    [data]="data:busy=$late_ms,at=0x3F100"
    [version]="start:busy=$late_ms,after=1"
    [end]="end:busy=$late_ms"
)
declare -A late_line=(
    [start]="Read start code reply fail(307)"
    [erase]="Read erase code reply fail(1059)"
    [data]="Read data reply fail(1200)"
    [version]="Read get version code reply fail(1299)"
    [end]="Read end code reply fail(1411)"
)
# What follows at the later data report, with the line it logs.
follow_names=(nothing refusal lost garbled)
declare -A follow_fault=(
    [refusal]="data:refuse,at=$later"
    [lost]="data:drop,at=$later"
    [garbled]="data:garbage,at=$later"
)
declare -A follow_line=(
    [refusal]="Can't write data(1211)"
    [lost]="Read data reply fail(1200)"
    [garbled]="Unknow reply code(1218)"
)
# The rows that also run under wine, whose every run costs seconds.
wine_rows=" erase/nothing data/refusal version/nothing "

# expected_log LATE FOLLOW: the log after the image's verification.
expected_log() {
    local late=$1 follow=$2
    [[ $late == start ]] && echo "${late_line[start]}"
    printf '%s\n' "" "Current version: v01.0A"
    [[ $late == erase ]] && echo "${late_line[erase]}"
    [[ $late == data ]] && echo "${late_line[data]}"
    [[ $follow == nothing ]] || echo "${follow_line[$follow]}"
    [[ $late == version ]] && echo "${late_line[version]}"
    [[ $late == end ]] && echo "${late_line[end]}"
    echo "Update complete, new version is FW v01.13"
}

if [[ $platform == wine ]]; then
    # shellcheck source=tests/support/wine.sh
    source "$(dirname "${BASH_SOURCE[0]}")/../support/wine.sh"
    wine_test_begin
    run_in_sim() {
        wine_in_sim "$sim" 1209:0001 "$@"
    }
else
    run_in_sim() {
        "$sim" "$@"
    }
fi

# check_row LATE FOLLOW DIR: runs the row and checks what it left in DIR.
check_row() {
    local late=$1 follow=$2 dir=$3 name="late $1 reply, then $2"
    local faults=(--fault "${late_fault[$late]}")
    [[ $follow == nothing ]] || faults+=(--fault "${follow_fault[$follow]}")
    run_in_sim "${faults[@]}" --flash-out "$dir/flash" -- "$cli" update \
        >"$dir/out" 2>"$dir/err" </dev/null
    local status=$?
    [[ $status == 0 ]] || fail "$name: exit status $status: $(cat "$dir/err")"
    expected_log "$late" "$follow" >"$dir/expected"
    sed -n '/^Bin verify passed$/,$p' "$dir/out" | tail -n +2 >"$dir/log"
    cmp -s "$dir/log" "$dir/expected" ||
        fail "$name: the log differs from the expected: $(diff "$dir/expected" "$dir/log")"
    # Erased flash, and the image at the top of it.
    if [[ $(stat -c %s "$dir/flash" 2>/dev/null) != "$flash_size" ]] ||
        [[ -n $(head -c "$image_at" "$dir/flash" | tr -d '\377' | head -c 1) ]] ||
        ! tail -c +$((image_at + 1)) "$dir/flash" | cmp -s - "$image"; then
        fail "$name: the flash does not hold the image"
    fi
    echo "$name: done"
}

# Natively the rows run three at a time: each spends most of its time
# waiting for the late reply and the closing pause. wine's services are one
# per prefix, so there they take turns.
parallel=3
[[ $platform == wine ]] && parallel=1
running=0
for late in "${late_names[@]}"; do
    for follow in "${follow_names[@]}"; do
        # Nothing comes after the version and end codes but the pause.
        [[ $follow != nothing && ($late == version || $late == end) ]] && continue
        [[ $platform != wine || $wine_rows == *" $late/$follow "* ]] || continue
        dir="$work/$late-$follow"
        mkdir -p "$dir"
        if ((parallel == 1)); then
            check_row "$late" "$follow" "$dir"
            continue
        fi
        # A row's failures are counted in its own shell: they come back as its status.
        (
            check_row "$late" "$follow" "$dir"
            exit $((failures > 0))
        ) &
        running=$((running + 1))
        if ((running == parallel)); then
            wait -n || failures=$((failures + 1))
            running=$((running - 1))
        fi
    done
done
while ((running > 0)); do
    wait -n || failures=$((failures + 1))
    running=$((running - 1))
done

conclude "the timing-fault matrix: every row ended complete with the image in flash"
