#!/usr/bin/env bash
# The timing-fault matrix (tests/support/timing_rows.sh) through kelvane-cli
# with the short test configuration inside kelvane-sim: every row must end
# "Update complete" with exactly the expected attempt lines, exit status 0,
# and a flash that holds the image.
#
# Usage: timing_matrix_test.sh KELVANE_SIM KELVANE_CLI_SHORT SHORT_CONFIG SHORT_IMAGE [wine]
#   wine: KELVANE_CLI_SHORT is the Windows program, run under wine (WINEPREFIX
#   and KELVANE_WAIT_HID set, the prefix made), on the rows marked for it.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# shellcheck source=tests/support/timing_rows.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/timing_rows.sh"

sim=$1
cli=$2
config=$3
image=$4
platform=${5:-linux}

# The rows that also run under wine, whose every run costs seconds.
wine_rows=" erase/nothing data/refusal version/nothing "

if [[ $platform == wine ]]; then
    # shellcheck source=tests/support/wine.sh
    source "$(dirname "${BASH_SOURCE[0]}")/../support/wine.sh"
    wine_test_begin
    run_in_sim() {
        wine_in_sim "$sim" 1209:0001 --config "$config" "$@"
    }
    # wine names no place for the device.
    comparable() { without_location; }
else
    run_in_sim() {
        "$sim" --config "$config" "$@"
    }
    comparable() { cat; }
fi

# check_row LATE FOLLOW DIR: runs the row and checks what it left in DIR.
check_row() {
    local late=$1 follow=$2 dir=$3 name="late $1 reply, then $2" fault faults=()
    for fault in $(row_faults "$late" "$follow"); do
        faults+=(--fault "$fault")
    done
    run_in_sim "${faults[@]}" --flash-out "$dir/flash" -- "$cli" update \
        >"$dir/out" 2>"$dir/err" </dev/null
    local status=$?
    [[ $status == 0 ]] || fail "$name: exit status $status: $(cat "$dir/err")"
    expected_log "$late" "$follow" | comparable >"$dir/expected"
    sed -n '/^Bin verify passed$/,$p' "$dir/out" | tail -n +2 | comparable >"$dir/log"
    cmp -s "$dir/log" "$dir/expected" ||
        fail "$name: the log differs from the expected: $(diff "$dir/expected" "$dir/log")"
    holds_short_image "$dir/flash" "$image" || fail "$name: the flash does not hold the image"
    echo "$name: done"
}

# Natively the rows run three at a time: each spends most of its time
# waiting for the late reply and the closing pause. wine's services are one
# per prefix, so there they take turns.
parallel=3
[[ $platform == wine ]] && parallel=1
running=0
for row in $(timing_rows); do
    [[ $platform != wine || $wine_rows == *" $row "* ]] || continue
    late=${row%/*}
    follow=${row#*/}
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
while ((running > 0)); do
    wait -n || failures=$((failures + 1))
    running=$((running - 1))
done

conclude "the timing-fault matrix: every row ended complete with the image in flash"
