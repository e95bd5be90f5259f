#!/usr/bin/env bash
# Builds the Debian packages kelvane and kelvane-sim: a release build for /usr
# with Debian's build flags (hardening included), without tests and
# benchmarks, packed by CPack. Prints the packages' paths, one a line; all
# else goes to standard error.
# Usage: scripts/package.sh [CMAKE_OPTION...]   (missing packages are installed
# as scripts/deps.sh says; KELVANE_PACKAGE_DIR picks another build directory
# than build-pkg/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps >&2

build="${KELVANE_PACKAGE_DIR:-$root/build-pkg}"
cd "$root"
# Debug information would be stripped from the packages anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" "$@"
    cmake --build "$build" -j "$(nproc)"
    rm -rf "$build/packages"
    (cd "$build" && cpack -G DEB)
} >&2
ls "$build"/packages/*.deb
