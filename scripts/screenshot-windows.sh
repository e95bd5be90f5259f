#!/usr/bin/env bash
# Makes docs/screenshot-windows.png: kelvane-updater.exe as it looks after
# start-up, under wine on a private X server, taken from the screen by the
# tests' dialog driver and turned into PNG by ImageMagick.
# Usage: scripts/screenshot-windows.sh [BUILD_DIR]   (default: build-windows,
#        made by scripts/build-windows.sh; as root when packages are missing)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-windows}")"
updater="$build/src/win32/kelvane-updater.exe"
driver="$build/tests/ui/win32/kelvane_dialog_driver.exe"
out="$root/docs/screenshot-windows.png"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"

for program in "$updater" "$driver"; do
    if [[ ! -f $program ]]; then
        echo "$program is missing: build the Windows programs first (scripts/build-windows.sh)" >&2
        exit 1
    fi
done
# ImageMagick turns the picture into PNG; wine's own fonts draw the dialog
# and its caption's buttons as on Windows.
kelvane_install imagemagick fonts-wine

# A prefix of its own, made afresh each time.
work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix"
# shellcheck source=tests/support/wine.sh
source "$root/tests/support/wine.sh"
trap 'wine_stop; xvfb_stop; rm -rf "$work"' EXIT
xvfb_start "$work"
wine_make_prefix
# wine draws with its own fonts only from the prefix's font folder.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wine "$driver" picture "$(windows_path "$updater")" "$(windows_path "$work/dialog.bmp")"
mkdir -p "$root/docs"
convert "$work/dialog.bmp" -strip "$out"
echo "wrote $out"
