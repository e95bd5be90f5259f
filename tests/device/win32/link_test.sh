#!/usr/bin/env bash
# The Windows device link (HIDDeviceTest.cpp) under wine, each suite inside
# kelvane-sim with the device it expects: the one of the shipped
# configuration, which the tests read as their own.
# Usage: link_test.sh KELVANE_SIM TEST_EXE SHIPPED_CONFIG   (WINEPREFIX and
#        KELVANE_WAIT_HID set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

sim=$1
exe=$2
config=$3
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
wine_test_begin

# suite SUITE VID:PID [SIM_OPTION...]: runs the suite's cases with the device
# of these IDs that the options give.
suite() {
    local name=$1 ids=$2
    shift 2
    wine_in_sim "$sim" "$ids" --config "$config" --flash-out "$work/flash" "$@" -- "$exe" \
        --gtest_filter="$name.*" \
        >"$work/out" 2>&1 || fail "$name: $(cat "$work/out")"
    grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$work/out" || fail "$name ran no test: $(cat "$work/out")"
    echo "$name: $(grep -c '^\[       OK \]' "$work/out") passed"
}

suite NoMatchingDevice 1234:0001 --vid 1234
suite OneDevice 1209:0001
suite SilentDevice 1209:0001 --fault start:silence
suite LateReply 1209:0001 --fault start:delay=450
export KELVANE_EXPECTED_FLASH
KELVANE_EXPECTED_FLASH=$(wine_path "$work/expected.flash")
suite LateDataReply 1209:0001 --fault data:busy=450,at=0x3F100 --fault data:refuse,at=0x3F900 \
    --latency 5
cmp -s "$work/flash" "$work/expected.flash" ||
    fail "LateDataReply: the device's flash is not the image written at 0x3F000"
suite Unplugged 1209:0001 --fault start:unplug
suite TwoDevices 1209:0001 --second-device
# The erase reached the first device: its whole flash reads 0xFF.
if [[ -s $work/flash && $(LC_ALL=C tr -d '\377' <"$work/flash" | wc -c) == 0 ]]; then
    echo "TwoDevices: the first device was erased"
else
    fail "TwoDevices: the first device's flash was not erased, so another one was opened"
fi

conclude "the Windows device link passed every suite"
