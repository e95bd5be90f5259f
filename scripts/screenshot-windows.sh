#!/usr/bin/env bash
# Makes docs/screenshot-windows.png: kelvane-updater.exe as it looks after
# start-up, under wine on a private X server, taken from the screen by the
# tests' dialog driver and turned into PNG by ImageMagick. With --dpi DPI
# the screen has that DPI (wine's LogPixels; 96 otherwise), and the picture
# goes to docs/screenshot-windows-DPIdpi.png.
# Usage: scripts/screenshot-windows.sh [--dpi DPI] [BUILD_DIR]   (default:
#        build-windows, made by scripts/build-windows.sh)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dpi=96
out="$root/docs/screenshot-windows.png"
if [[ ${1:-} == --dpi ]]; then
    [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/screenshot-windows.sh [--dpi DPI] [BUILD_DIR]" >&2; exit 64; }
    dpi=$2
    out="$root/docs/screenshot-windows-${dpi}dpi.png"
    shift 2
fi
build="$(realpath -m "${1:-$root/build-windows}")"
updater="$build/src/win32/kelvane-updater.exe"
driver="$build/tests/ui/win32/kelvane_dialog_driver.exe"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"

for program in "$updater" "$driver"; do
    if [[ ! -f $program ]]; then
        echo "$program is missing: build the Windows programs first (scripts/build-windows.sh)" >&2
        exit 1
    fi
done
# ImageMagick turns the picture into PNG; the prefix draws the dialog and its
# caption's buttons with wine's own fonts, as on Windows.
kelvane_install_deps

# A prefix of its own, made afresh each time.
work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix"
# shellcheck source=tests/support/wine.sh
source "$root/tests/support/wine.sh"
trap 'wine_stop; xvfb_stop; rm -rf "$work"' EXIT
# A screen that holds the dialog at that DPI.
xvfb_start "$work" "$((1024 * dpi / 96))x$((768 * dpi / 96))x24"
wine_make_prefix
((dpi == 96)) || wine_set_dpi "$dpi"
wine "$driver" picture "$(wine_path "$updater")" "$(wine_path "$work/dialog.bmp")"
mkdir -p "$root/docs"
convert "$work/dialog.bmp" -strip "$out"
echo "wrote $out"
