#!/usr/bin/env bash
# The project's test command: installs what is missing, then runs its stages
# in order and exits non-zero on the first failure:
#   native    builds everything into build/ and runs every test
#   second    the same with a second configuration (tests/e2e/second/) in
#             build-second/: its image, its virtual device and every test
#             follow it
#   lint      clang-format, shellcheck and clang-tidy (scripts/lint.sh)
#   windows   cross-builds the Windows programs for 64-bit Windows into
#             build-windows/ and for 32-bit Windows into build-windows-i686/,
#             and runs their tests under wine (the 32-bit ones under 32-bit
#             wine), against the virtual device of build/
#   winrelease  the Windows release from those builds, unsigned and signed
#             (scripts/package-windows-test.sh), and the programs rebuilt
#             elsewhere and later, which must be the same bytes
#             (scripts/check-reproducible.sh)
#   asan      builds into build-asan/ with AddressSanitizer and
#             UndefinedBehaviorSanitizer and runs the tests again
#   tsan      the worker's and the device link's tests under ThreadSanitizer
#   fuzz      each fuzz target for 20 s (scripts/fuzz.sh)
#   nosim     a packager's build configures without umockdev
#   kernel    kelvane-cli against the kernel's own HID stack, in a virtual
#             machine booted with Debian's kernel (scripts/kernel-test.sh)
#   packages  the Debian packages, built, installed, run and purged
#             (scripts/package-test.sh; installs and removes system packages)
# Usage: scripts/test.sh [--stage NAME]...   (all stages without --stage; as
#        root when packages are missing, and for the packages stage)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
all_stages=(native second lint windows winrelease asan tsan fuzz nosim kernel packages)
stages=()
while (($# > 0)); do
    case $1 in
    --stage)
        [[ $# -ge 2 && " ${all_stages[*]} " == *" $2 "* ]] || {
            echo "usage: scripts/test.sh [--stage NAME]...; NAME is one of: ${all_stages[*]}" >&2
            exit 64
        }
        stages+=("$2")
        shift 2
        ;;
    *)
        echo "usage: scripts/test.sh [--stage NAME]...; NAME is one of: ${all_stages[*]}" >&2
        exit 64
        ;;
    esac
done
((${#stages[@]} > 0)) || stages=("${all_stages[@]}")

# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps

jobs="$(nproc)"

# configure DIR [CMAKE_OPTION...]: configures DIR (under the repository).
configure() {
    local dir="$root/$1"
    shift
    echo "=== $dir: configure $*"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON "$@"
}

# build_and_test DIR [CMAKE_OPTION...]: configures DIR, builds it and runs its tests.
build_and_test() {
    local dir="$root/$1"
    local start=$SECONDS
    configure "$@"
    echo "=== $dir: build"
    cmake --build "$dir" -j "$jobs"
    echo "=== $dir: test (built in $((SECONDS - start)) s)"
    ctest --test-dir "$dir" --output-on-failure
    echo "=== $dir: done in $((SECONDS - start)) s"
}

# The Windows tests run the virtual device and the Linux kelvane-cli of build/.
native_built=
ensure_native_build() {
    [[ -z $native_built ]] || return 0
    configure build
    cmake --build "$root/build" -j "$jobs"
    native_built=1
}

stage_native() {
    build_and_test build
    native_built=1
}

# The whole native suite with another device's configuration: two sections,
# another product ID, block count, time-out and retry count. The tests in
# the programs' own processes are fixtures of their own; the programs and
# their tests (kelvane-cli, kelvane-updater, kelvane-sim) follow the
# configuration, so this is where a part of the tree that still assumes the
# shipped device fails.
stage_second() {
    local dir="$root/build-second" start=$SECONDS
    configure build-second -DKELVANE_CONFIG="$root/tests/e2e/second/UpdaterInfo.xml"
    cmake --build "$dir" -j "$jobs"
    echo "=== $dir: test (built in $((SECONDS - start)) s)"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
    echo "=== $dir: done in $((SECONDS - start)) s"
}

# clang-format, shellcheck and clang-tidy, through the build's compile commands.
stage_lint() {
    [[ -f $root/build/compile_commands.json ]] || configure build
    "$root/scripts/lint.sh" "$root/build"
}

# The Windows programs, cross-built for each architecture, and their tests
# under wine.
stage_windows() {
    ensure_native_build
    local arch dir start
    for arch in x86_64 i686; do
        start=$SECONDS
        dir="$root/build-windows"
        [[ $arch == x86_64 ]] || dir+="-$arch"
        KELVANE_NATIVE_BUILD="$root/build" "$root/scripts/build-windows.sh" --arch "$arch" "$dir"
        echo "=== $dir: test"
        ctest --test-dir "$dir" --output-on-failure
        echo "=== $dir: done in $((SECONDS - start)) s"
    done
    windows_built=1
}

# The release is made from the tested Windows builds.
windows_built=
ensure_windows_builds() {
    [[ -z $windows_built ]] || return 0
    local arch dir
    for arch in x86_64 i686; do
        dir="$root/build-windows"
        [[ $arch == x86_64 ]] || dir+="-$arch"
        "$root/scripts/build-windows.sh" --arch "$arch" "$dir"
    done
    windows_built=1
}

stage_winrelease() {
    ensure_windows_builds
    local start=$SECONDS
    "$root/scripts/package-windows-test.sh"
    echo "=== the Windows release: tested in $((SECONDS - start)) s"
    start=$SECONDS
    "$root/scripts/check-reproducible.sh" "$root/build-windows" "$root/build-windows-i686"
    echo "=== the Windows programs: reproducible, checked in $((SECONDS - start)) s"
}

# The sanitizer builds at -O1 with line tables only, as sanitizers are
# usually built: their reports keep file and line, and they build in about
# half the time of -O2 with full debug information.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

stage_asan() {
    build_and_test build-asan "${sanitizer_flags[@]}" -DKELVANE_SANITIZE=address,undefined \
        -DKELVANE_BUILD_BENCH=OFF
}

# The update worker's threads and the device link's writer thread under
# ThreadSanitizer: only the tests labelled "worker".
stage_tsan() {
    configure build-tsan "${sanitizer_flags[@]}" -DKELVANE_SANITIZE=thread -DKELVANE_BUILD_UI=OFF \
        -DKELVANE_BUILD_BENCH=OFF
    cmake --build "$root/build-tsan" -j "$jobs" \
        --target protocol_device_test protocol_thread_start_test kelvane_device_link_tests
    ctest --test-dir "$root/build-tsan" --output-on-failure -L worker
}

# Every reader of outside input under libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer, on its seed corpus.
stage_fuzz() {
    "$root/scripts/fuzz.sh" 20
}

# A packager's build without the virtual device needs no umockdev: it
# configures with only libxml2, libudev and libsystemd visible to pkg-config
# (umockdev's headers are still on this machine, so building would prove
# nothing more).
stage_nosim() {
    local nosim="$root/build-nosim"
    rm -rf "$nosim"
    local pc_dir="$nosim/pkgconfig"
    mkdir -p "$pc_dir"
    local module
    for module in libxml-2.0 libudev libsystemd; do
        ln -s "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$pc_dir/"
    done
    PKG_CONFIG_LIBDIR="$pc_dir" cmake -S "$root" -B "$nosim" -DKELVANE_WERROR=ON \
        -DKELVANE_BUILD_SIM=OFF -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF \
        -DKELVANE_UDEV_RULES_DIR=/lib/udev/rules.d >/dev/null
    if grep -qi umockdev "$nosim/compile_commands.json"; then
        echo "the build without the virtual device still uses umockdev" >&2
        exit 1
    fi
}

# kelvane-cli of build/ against a USB gadget on dummy_hcd and against uhid,
# in QEMU with Debian's own kernel.
stage_kernel() {
    "$root/scripts/kernel-test.sh" --build "$root/build"
}

# The Debian packages: built, checked with lintian, installed, run, purged.
stage_packages() {
    "$root/scripts/package-test.sh"
}

for stage in "${stages[@]}"; do
    start=$SECONDS
    echo "=== stage $stage"
    "stage_$stage"
    echo "=== stage $stage: done in $((SECONDS - start)) s"
done
echo "=== all tests passed: ${stages[*]}"
