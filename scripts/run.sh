#!/usr/bin/env bash
# Installs what is missing (scripts/deps.sh: as root, or through sudo), builds
# the updater's window and the virtual device, and opens the window on a
# virtual device, so that "Connect" and "Update" run a whole update without
# any hardware. Needs a display (X11 or Wayland): a desktop session, or
# xvfb-run (see the README for a screenshot of it).
# Usage: scripts/run.sh [-debug]   (KELVANE_BUILD_DIR picks another build
#        directory than build/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "no display: run this from a desktop session, or under xvfb-run to try it headless" >&2
    exit 1
fi
build="${KELVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the two programs (and the virtual device's preload, which kelvane-sim
# needs): the tests and benchmarks are the test command's.
cmake --build "$build" -j "$(nproc)" --target kelvane-sim kelvane-updater
exec "$build/sim/kelvane-sim" -- "$build/src/ui/kelvane-updater" "$@"
