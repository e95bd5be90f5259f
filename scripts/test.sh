#!/usr/bin/env bash
# The project's test command: installs what is missing, builds everything and
# runs every test, lints the sources, builds the Windows programs and runs
# their tests under wine, builds and runs the Linux tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs the worker's tests
# under ThreadSanitizer and each fuzz target for 20 s, and tests the Debian
# packages. Exits non-zero on the first failure.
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

# clang-format, shellcheck and clang-tidy, through the build's compile commands.
start=$SECONDS
"$root/scripts/lint.sh" "$root/build"
echo "=== lint: done in $((SECONDS - start)) s"

# The Windows programs, cross-built, and their tests under wine, against the
# virtual device and the Linux kelvane-cli of the build above.
start=$SECONDS
KELVANE_NATIVE_BUILD="$root/build" "$root/scripts/build-windows.sh" "$root/build-windows"
echo "=== $root/build-windows: test"
ctest --test-dir "$root/build-windows" --output-on-failure
echo "=== $root/build-windows: done in $((SECONDS - start)) s"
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

# Every reader of outside input under libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer, on its seed corpus.
start=$SECONDS
echo "=== $root/build-fuzz: build the fuzz targets with clang and run each for 20 s"
"$root/scripts/fuzz.sh" 20
echo "=== $root/build-fuzz: done in $((SECONDS - start)) s"

# A packager's build without the virtual device needs no umockdev: it
# configures with only libxml2 and libudev visible to pkg-config (umockdev's
# headers are still on this machine, so building would prove nothing more).
nosim="$root/build-nosim"
echo "=== $nosim: configure without umockdev"
rm -rf "$nosim"
pc_dir="$nosim/pkgconfig"
mkdir -p "$pc_dir"
for module in libxml-2.0 libudev; do
    ln -s "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$pc_dir/"
done
PKG_CONFIG_LIBDIR="$pc_dir" cmake -S "$root" -B "$nosim" -DKELVANE_WERROR=ON \
    -DKELVANE_BUILD_SIM=OFF -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF \
    -DKELVANE_UDEV_RULES_DIR=/lib/udev/rules.d >/dev/null
if grep -qi umockdev "$nosim/compile_commands.json"; then
    echo "the build without the virtual device still uses umockdev" >&2
    exit 1
fi

# The Debian packages: built, checked with lintian, installed, run, purged.
"$root/scripts/package-test.sh"

echo "=== all tests passed"
