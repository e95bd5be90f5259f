#!/usr/bin/env bash
# Builds the Windows programs (kelvane-updater.exe, kelvane-cli.exe) and their
# tests with mingw-w64 for 64-bit (x86_64, the default) or 32-bit (i686)
# Windows, after installing what is missing (scripts/deps.sh) and building
# libxml2 from Debian's own source package, small and static, once per build
# tree. The 32-bit programs' tests run under 32-bit wine in a 64-bit prefix
# (whose device services are 64-bit).
# Usage: scripts/build-windows.sh [--arch x86_64|i686] [--programs] [--configure] [BUILD_DIR]
#        BUILD_DIR defaults to build-windows/ (x86_64) or build-windows-i686/;
#        --programs builds the two programs alone, without the tests;
#        --configure stops once the tree is configured (its compile commands
#        are what the lint stage checks the Windows sources with).
# Environment: KELVANE_NATIVE_BUILD, a native build tree with kelvane-sim and
# kelvane-cli: the device-link and end-to-end tests under wine are registered
# only with it (it says so without). Extra CMake options may follow in KELVANE_WINDOWS_CMAKE_ARGS.
# SOURCE_DATE_EPOCH, when unset, becomes the date of the release in
# resources/debian/changelog, for anything that would carry a date.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: scripts/build-windows.sh [--arch x86_64|i686] [--programs] [--configure] [BUILD_DIR]"
arch=x86_64
programs_only=
configure_only=
build=
while (($# > 0)); do
    case $1 in
    --arch)
        [[ $# -ge 2 && ($2 == x86_64 || $2 == i686) ]] || { echo "$usage" >&2; exit 64; }
        arch=$2
        shift 2
        ;;
    --programs)
        programs_only=1
        shift
        ;;
    --configure)
        configure_only=1
        shift
        ;;
    -*) echo "$usage" >&2; exit 64 ;;
    *)
        [[ -z $build ]] || { echo "$usage" >&2; exit 64; }
        build=$1
        shift
        ;;
    esac
done
if [[ -z $build ]]; then
    build="$root/build-windows"
    [[ $arch == x86_64 ]] || build+="-$arch"
fi
build="$(realpath -m "$build")"
jobs="$(nproc)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"

# libxml2 of the same version as the machine's, from Debian's source package,
# installed into $build/libxml2. The marker holds the recipe's revision: a
# libxml2 built by an older one is built again.
build_libxml2() {
    local prefix="$build/libxml2" revision=3
    [[ -f $prefix/.done && $(cat "$prefix/.done") == "$revision" ]] && return 0
    local work="$build/libxml2-build"
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    (cd "$work" && apt-get source --only-source libxml2 >/dev/null)
    local source
    source="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libxml2-*' | head -n 1)"
    # Threads stay on: 2.9's threads.c does not build for mingw without them.
    # The updater parses documents and reads them with XPath; what it does
    # not use is left out, which halves the build.
    cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_ZLIB=OFF \
        -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF \
        -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
        -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_LEGACY=OFF -DLIBXML2_WITH_THREADS=ON \
        -DLIBXML2_WITH_C14N=OFF -DLIBXML2_WITH_CATALOG=OFF -DLIBXML2_WITH_DEBUG=OFF \
        -DLIBXML2_WITH_HTML=OFF -DLIBXML2_WITH_PATTERN=OFF -DLIBXML2_WITH_READER=OFF \
        -DLIBXML2_WITH_REGEXPS=OFF -DLIBXML2_WITH_SCHEMAS=OFF -DLIBXML2_WITH_SCHEMATRON=OFF \
        -DLIBXML2_WITH_WRITER=OFF -DLIBXML2_WITH_XINCLUDE=OFF -DLIBXML2_WITH_XPTR=OFF \
        >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" || { tail -n 50 "$work/build.log"; exit 1; }
    cmake --install "$work/build" >/dev/null
    # Its licence travels with the programs it is built into (scripts/package-windows.sh).
    install -D -m 644 "$source/debian/copyright" "$prefix/share/doc/libxml2/copyright"
    rm -rf "$work"
    echo "$revision" >"$prefix/.done"
}

toolchain="$root/cmake/mingw-w64-$arch.cmake"
kelvane_install_deps
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$root/resources/debian/changelog" -STimestamp)}"
mkdir -p "$build"
start=$SECONDS
build_libxml2
echo "=== $build: libxml2 ready in $((SECONDS - start)) s"

options=(-DKELVANE_BUILD_TESTS=ON)
if [[ -n $programs_only ]]; then
    options=(-DKELVANE_BUILD_TESTS=OFF)
elif [[ -n ${KELVANE_NATIVE_BUILD:-} ]]; then
    options+=(-DKELVANE_NATIVE_BUILD="$(realpath "$KELVANE_NATIVE_BUILD")")
elif ! grep -qs '^KELVANE_NATIVE_BUILD:PATH=.' "$build/CMakeCache.txt"; then
    echo "without KELVANE_NATIVE_BUILD the tests against the virtual device are left out (the" \
        "device link, the kelvane-cli comparison, the timing matrix, the whole update through" \
        "the dialog): give it a native build, e.g. KELVANE_NATIVE_BUILD=build after" \
        "cmake --build build"
fi
# shellcheck disable=SC2086 # extra options are split on purpose
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dlibxml2_DIR="$(echo "$build"/libxml2/lib/cmake/libxml2-*)" "${options[@]}" ${KELVANE_WINDOWS_CMAKE_ARGS:-}
if [[ -n $configure_only ]]; then
    echo "=== $build: configured in $((SECONDS - start)) s"
    exit 0
fi
cmake --build "$build" -j "$jobs"
echo "=== $build: built in $((SECONDS - start)) s"
