#!/usr/bin/env bash
# Times a full update of the shipped image through kelvane-cli on Linux and
# through kelvane-cli.exe under wine, in one run, each inside kelvane-sim, and
# prints where the time goes: wine's start-up until its HID bus shows the
# device, the update itself, and the cost of one report exchange.
# Usage: bench/wine_vs_linux.sh [LINUX_BUILD [WINDOWS_BUILD]]
#        (defaults build/ and build-windows/, both built with their tests)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linux="$(realpath "${1:-$root/build}")"
windows="$(realpath "${2:-$root/build-windows}")"
sim="$linux/sim/kelvane-sim"
export WINEPREFIX="$windows/wineprefix" KELVANE_WAIT_HID="$windows/tests/kelvane_wait_hid.exe"
# shellcheck source=tests/support/wine.sh
source "$root/tests/support/wine.sh"
wine_make_prefix
wine_stop

# The shipped image: 0x40000 bytes in 16-byte data reports, plus the start,
# erase, get-version and end codes; the update closes with a pause of 3 s.
exchanges=$((0x40000 / 16 + 4))
pause_ms=3000

now_ms() { date +%s%3N; }

start=$(now_ms)
"$sim" -- "$linux/src/cli/kelvane-cli" update >/dev/null
linux_ms=$(($(now_ms) - start))

# shellcheck disable=SC2016 # expanded by the inner shell
# A failed wait or update ends the run without figures.
"$sim" -- sh -c '
    trap "wineserver --kill" EXIT
    set -e
    start=$(date +%s%3N)
    wine "$KELVANE_WAIT_HID" 1209 0001
    ready=$(date +%s%3N)
    wine "$0" update >/dev/null
    done=$(date +%s%3N)
    echo "$((ready - start)) $((done - ready))" >"$1"' \
    "$windows/src/cli/kelvane-cli.exe" "$windows/bench-times"
read -r wine_start_ms wine_ms <"$windows/bench-times"
rm -f "$windows/bench-times"

per_exchange() { awk -v ms="$1" -v n="$exchanges" -v pause="$pause_ms" \
    'BEGIN { printf "%.3f", (ms - pause) / n }'; }
printf '%-44s %8s\n' "" "ms"
printf '%-44s %8d\n' "Linux kelvane-cli update (whole run)" "$linux_ms"
printf '%-44s %8d\n' "wine: start-up until the device is shown" "$wine_start_ms"
printf '%-44s %8d\n' "wine: kelvane-cli.exe update (whole run)" "$wine_ms"
printf '%-44s %8s\n' "Linux: ms per exchange (pause left out)" "$(per_exchange "$linux_ms")"
printf '%-44s %8s\n' "wine: ms per exchange (pause left out)" "$(per_exchange "$wine_ms")"
