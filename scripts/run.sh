#!/usr/bin/env bash
# Installs what is missing, builds everything and opens the updater's window
# on a virtual device, so that "Connect" and "Update" run a whole update
# without any hardware. Needs a display (X11 or Wayland).
# Usage: scripts/run.sh [-debug]   (as root when packages are missing;
# KELVANE_BUILD_DIR picks another build directory than build/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps

build="${KELVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "no display: run this from a desktop session, or under xvfb-run to try it headless" >&2
    exit 1
fi
exec "$build/sim/kelvane-sim" -- "$build/src/ui/kelvane-updater" "$@"
