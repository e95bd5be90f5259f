#!/usr/bin/env bash
# kelvane-updater.exe as a user runs it, under wine on a private X server:
#   1. a whole update inside kelvane-sim, driven from another process
#      (kelvane_dialog_driver: Connect, Update, every way of closing and the
#      session's end refused while it runs, the final box, the buttons handed
#      back, the bar at 1000, the elapsed time frozen); its log and box must
#      be those of the native kelvane-cli for the same update, and the
#      device's flash the image; the program asks Windows to stay awake and
#      gives a shutdown block reason while it writes, and takes both back
#      (seen in wine's own debug output: wine only records them);
#   2. --version answered in a box.
# What is expected follows from the embedded configuration and image, which
# the native build embeds too.
# Usage: updater_test.sh KELVANE_SIM NATIVE_CLI DRIVER UPDATER CONFIG IMAGE VERSION
#        (WINEPREFIX and KELVANE_WAIT_HID set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

sim=$1
cli=$2
driver=$3
updater=$4
config=$5
image=$6
version=$7
configured_device "$config" "$image"
export KELVANE_TITLE=$title
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
wine_test_begin_on_display
# kelvane-cli meets logind, so that it holds the machine as the dialog does,
# with nothing said besides the box.
with_logind_mock || exit 1

echo "== a whole update with -debug"
"$sim" -- "$cli" update -debug >"$work/cli.log" 2>"$work/cli.box" </dev/null
start=$SECONDS
# wine implements neither call: it reports the block reason as a stub
# (class fixme, channel graphics) and the execution state as one whose
# state it only keeps (warn, ntdll).
WINEDEBUG=-all,fixme+graphics,warn+ntdll wine_in_sim "$sim" "$device_ids" --flash-out "$work/flash" \
    -- "$driver" update "$(wine_path "$updater")" -debug >"$work/driver.out" \
    2>"$work/driver.err" </dev/null
status=$?
grep -v '^[0-9a-f]*:\(fixme\|warn\):' "$work/driver.err"
echo "the driver ended with $status after $((SECONDS - start)) s"
[[ $status == 0 ]] || fail "the driver's checks failed"
sed -n 's/^log: //p' "$work/driver.out" >"$work/dialog.log"
sed -n 's/^box: //p' "$work/driver.out" >"$work/dialog.box"
# Now and then wine's HID stack holds a reply past the device's time-out:
# the attempt's time-out line and a repeat that then succeeds are the
# updater doing its job, not a difference between the two logs; nor is the
# device's location, which each system names its own way. Whatever else
# differs, and the end of the update (last line, box, flash), counts.
attempt_timeout='^(Write|Read) .* fail\([0-9]+\)$'
for side in dialog cli; do
    { grep -Ev "$attempt_timeout" "$work/$side.log" || true; } | without_location >"$work/$side.steps"
done
repeats=$(grep -cE "$attempt_timeout" "$work/dialog.log")
((repeats == 0)) || echo "note: $repeats report(s) repeated after a time-out under wine"
cmp -s "$work/dialog.steps" "$work/cli.steps" ||
    fail "the dialog's log differs from kelvane-cli's: $(diff "$work/cli.log" "$work/dialog.log")"
cmp -s "$work/dialog.box" "$work/cli.box" ||
    fail "the box says $(cat "$work/dialog.box"), kelvane-cli's $(cat "$work/cli.box")"
grep -qxF "Bin version : $image_version" "$work/dialog.log" || fail "-debug did not reach the updater"
cmp -s "$work/flash" "$image" || fail "the device's flash is not the embedded image"
# The calls in the order made: stay awake (ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
# the block reason, its end, the state before given back (wine starts a
# process at ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT).
grep -oE 'NtSetThreadExecutionState \(0x[0-9a-f]+|ShutdownBlockReason(Create|Destroy) \([0-9A-Fa-f]+(, L"[^"]*")?' \
    "$work/driver.err" | sed 's/(\([0-9A-Fa-f]*\)$/(WINDOW/; s/(\([0-9A-Fa-f]*\), /(WINDOW, /' \
    >"$work/calls"
printf '%s\n' 'NtSetThreadExecutionState (0x80000001' \
    "ShutdownBlockReasonCreate (WINDOW, L\"Writing the $device_name's firmware\"" \
    'ShutdownBlockReasonDestroy (WINDOW' 'NtSetThreadExecutionState (0x80000007' |
    cmp -s - "$work/calls" || fail "the calls that hold the machine were: $(cat "$work/calls")"

echo "== --version"
wine "$driver" box "$(wine_path "$updater")" --version >"$work/version.out" </dev/null ||
    fail "the --version box: $(cat "$work/version.out")"
printf 'caption: kelvane-updater\nbox: kelvane-updater %s\n' "$version" >"$work/version.expected"
cmp -s "$work/version.out" "$work/version.expected" ||
    fail "--version showed $(cat "$work/version.out")"

conclude "kelvane-updater.exe passed the whole update and --version"
