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
    local start=$SECONDS
    echo "=== $dir: configure $*"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON "$@"
    echo "=== $dir: build"
    cmake --build "$dir" -j "$jobs"
    echo "=== $dir: test (built in $((SECONDS - start)) s)"
    ctest --test-dir "$dir" --output-on-failure
    echo "=== $dir: done in $((SECONDS - start)) s"
}

build_and_test build
build_and_test build-asan -DKELVANE_SANITIZE=address,undefined -DKELVANE_BUILD_BENCH=OFF

# The update worker's threads and the device link's writer thread under
# ThreadSanitizer: only the tests labelled "worker".
tsan="$root/build-tsan"
echo "=== $tsan: configure, build and run the worker's tests"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON \
    -DKELVANE_SANITIZE=thread \
    -DKELVANE_BUILD_UI=OFF -DKELVANE_BUILD_BENCH=OFF
cmake --build "$tsan" -j "$jobs" \
    --target protocol_device_test protocol_thread_start_test kelvane_device_link_tests
ctest --test-dir "$tsan" --output-on-failure -L worker

echo "=== all tests passed"
