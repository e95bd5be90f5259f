#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window as it looks after start-up,
# rendered by Qt's offscreen platform (no display needed).
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target kelvane-screenshot
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/src/ui/kelvane-screenshot" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
