#!/usr/bin/env bash
# The project's test command: installs what is missing, builds everything and
# runs every test, then builds and runs them again with AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on the first failure.
# Usage: scripts/test.sh   (as root when packages are missing)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps

jobs="$(nproc)"

# build_and_test DIR [CMAKE_OPTION...]: configures DIR (under the repository),
# builds it and runs its tests.
build_and_test() {
    local dir="$root/$1"
    shift
    echo "=== $dir: configure $*"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    echo "=== $dir: build"
    cmake --build "$dir" -j "$jobs"
    echo "=== $dir: test"
    ctest --test-dir "$dir" --output-on-failure
}

build_and_test build
build_and_test build-asan -DKELVANE_SANITIZE=address,undefined -DKELVANE_BUILD_BENCH=OFF

echo "=== all tests passed"
