#!/usr/bin/env bash
# Builds the Windows programs (kelvane-updater.exe, kelvane-cli.exe) and their
# tests with mingw-w64 for 64-bit (x86_64, the default) or 32-bit (i686)
# Windows, after installing what that needs and building libxml2 from
# Debian's own source package, small and static, once per build tree.
# Usage: scripts/build-windows.sh [--arch x86_64|i686] [--programs] [--configure] [BUILD_DIR]
#        BUILD_DIR defaults to build-windows/ (x86_64) or build-windows-i686/;
#        --programs builds the two programs alone, without the tests;
#        --configure stops once the tree is configured (its compile commands
#        are what the lint stage checks the Windows sources with). As root
#        when packages, the i386 architecture (for 32-bit wine) or the source
#        entry are missing.
# Environment: KELVANE_NATIVE_BUILD, a native build tree with kelvane-sim and
# kelvane-cli: the device-link and end-to-end tests under wine are registered
# only with it. Extra CMake options may follow in KELVANE_WINDOWS_CMAKE_ARGS.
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

# xvfb: the dialog's tests show it on a private X server; fonts-wine: the
# tests' wine prefix draws with wine's own fonts, not the machine's;
# libcli11-dev, nlohmann-json3-dev: the option parser and the JSON library are
# header-only, so the host's headers serve the cross build. The 32-bit programs run under 32-bit wine, from Debian's
# i386 architecture, in a 64-bit prefix (whose device services are 64-bit).
packages=(cmake dpkg-dev googletest libcli11-dev nlohmann-json3-dev xvfb fonts-wine wine wine64)
if [[ $arch == x86_64 ]]; then
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
else
    packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386)
fi

# apt-get source needs deb-src entries for the Debian suites the machine
# installs from; derive them from its Debian binary entries once (other
# repositories may publish no sources, which would fail apt-get update).
ensure_source_entries() {
    local list=/etc/apt/sources.list.d/kelvane-deb-src.sources
    if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    if ((EUID != 0)); then
        echo "no deb-src entry for apt-get source libxml2: run this script as root" >&2
        exit 1
    fi
    echo "adding deb-src entries in $list"
    local entries file
    entries="$(mktemp)"
    {
        for file in /etc/apt/sources.list.d/*.sources; do
            [[ -e $file && $file != "$list" ]] || continue
            awk 'BEGIN { RS = ""; ORS = "\n\n" } /\nURIs:[^\n]*debian/ || /^URIs:[^\n]*debian/ {
                     sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
        done
        if [[ -f /etc/apt/sources.list ]]; then
            sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*debian[^ ]*\) \(.*\)/\2 \3/p' \
                /etc/apt/sources.list | while read -r uri suite components; do
                printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' \
                    "$uri" "$suite" "$components"
            done
        fi
    } >"$entries"
    install -m 644 "$entries" "$list"
    rm -f "$entries"
    apt-get update
}

# wine32 is an i386 package: the machine installs i386 packages once dpkg
# knows that architecture (kelvane_install then updates the package lists).
ensure_i386_architecture() {
    if [[ $arch != i686 || $(dpkg --print-architecture) == i386 ]] ||
        dpkg --print-foreign-architectures | grep -qx i386; then
        return 0
    fi
    if ((EUID != 0)); then
        echo "32-bit wine (wine32:i386) needs the i386 architecture: run this script as root" >&2
        exit 1
    fi
    echo "adding the i386 architecture for wine32"
    dpkg --add-architecture i386
}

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
ensure_i386_architecture
kelvane_install "${packages[@]}"
ensure_source_entries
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
