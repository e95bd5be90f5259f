#!/usr/bin/env bash
# The dialog at 96 and at 192 DPI (the prefix's LogPixels), under wine on a
# private X server:
#   1. at 192 DPI, the dialog's own tests of its layout in its font's units,
#      its DPI awareness, its icon, its place on the screen and the log's
#      sideways extent (DialogTest.cpp);
#   2. kelvane-updater.exe at both: per-monitor aware at the DPI set, about
#      twice as large at 192, and every control where it was relative to the
#      dialog's client area, give or take the rounding to whole pixels.
# The prefix goes back to 96 DPI at the end.
# Usage: dpi_test.sh TEST_EXE DRIVER UPDATER   (WINEPREFIX set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

exe=$1
driver=$2
updater=$3
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
# shellcheck disable=SC2317 # called by the exit trap
cleanup() {
    wine_set_dpi 96
    wine_off_display
}

wine_on_display "$work" || exit 1
for dpi in 96 192; do
    wine_set_dpi "$dpi"
    echo "== $dpi DPI"
    if ((dpi != 96)); then
        wine "$exe" --gtest_filter='DialogTemplate.*:Dialog.LaysOut*:Dialog.IsPerMonitor*:Dialog.TheIcon*:Dialog.OpensInTheMiddle*:Dialog.LogScrolls*' \
            >"$work/tests-$dpi" 2>&1 || fail "the dialog's tests at $dpi DPI: $(cat "$work/tests-$dpi")"
        grep -E '^\[  (PASSED|FAILED)  \]' "$work/tests-$dpi"
    fi
    wine "$driver" layout "$(wine_path "$updater")" >"$work/layout-$dpi" ||
        fail "no layout at $dpi DPI: $(cat "$work/layout-$dpi")"
    cat "$work/layout-$dpi"
done

# Each edge is rounded to a pixel at each DPI (the right and bottom edges
# twice, as position plus size), and so is the scale taken from the client
# sizes: 4 pixels cover that; a control placed in pixels of its own would be
# hundreds off at 192 DPI.
if [[ -s $work/layout-96 && -s $work/layout-192 ]] && ! awk '
    FNR == 1 { file++ }
    /^dpi:/ { dpi[file] = $2 " " $3 }
    /^client:/ { w[file] = $2; h[file] = $3 }
    /^control:/ { n[file]++; c[file, n[file]] = $2 " " $3 " " $4 " " $5 " " $6 }
    END {
        bad = 0
        if (dpi[1] != "per-monitor 96" || dpi[2] != "per-monitor 192") {
            print "the dialog runs " dpi[1] " and " dpi[2] ", not per-monitor at 96 and 192"; bad = 1
        }
        if (!w[1] || !h[1]) { print "no client size at 96 DPI"; exit 1 }
        sx = w[2] / w[1]; sy = h[2] / h[1]
        if (sx < 1.6 || sx > 2.4 || sy < 1.6 || sy > 2.4) {
            printf "at 192 DPI the dialog is %.2f times as wide and %.2f times as high\n", sx, sy; bad = 1
        }
        if (n[1] != 5 || n[2] != n[1]) { print "controls: " n[1] " at 96 DPI, " n[2] " at 192"; bad = 1 }
        for (i = 1; i <= n[1]; i++) {
            split(c[1, i], a, " "); split(c[2, i], b, " ")
            if (a[1] != b[1]) { print "control " i " is " a[1] " at 96 DPI, " b[1] " at 192"; bad = 1; continue }
            for (k = 2; k <= 5; k++) {
                s = (k % 2 == 0) ? sx : sy
                d = b[k] - a[k] * s
                if (d > 4 || d < -4) {
                    printf "control %s: edge %d is at %d at 192 DPI, %.1f expected from 96 DPI\n", a[1], k - 1, b[k], a[k] * s
                    bad = 1
                }
            }
        }
        exit bad
    }' "$work/layout-96" "$work/layout-192" >"$work/compare"; then
    fail "the layout differs between 96 and 192 DPI: $(cat "$work/compare")"
fi

conclude "the dialog keeps its layout at 96 and 192 DPI"
