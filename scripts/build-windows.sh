#!/usr/bin/env bash
# Builds the Windows programs (kelvane-updater.exe, kelvane-cli.exe) and their
# tests with mingw-w64, after installing what that needs and building libxml2
# from Debian's own source package, small and static, once per build tree.
# Usage: scripts/build-windows.sh [BUILD_DIR]   (default build-windows/; as
#        root when packages or the source entry are missing)
# Environment: KELVANE_NATIVE_BUILD, a native build tree with kelvane-sim and
# kelvane-cli: the device-link and end-to-end tests under wine are registered
# only with it. Extra CMake options may follow in KELVANE_WINDOWS_CMAKE_ARGS.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-windows}")"
jobs="$(nproc)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"

# xvfb: the dialog's tests show it on a private X server; fonts-wine: the
# tests' wine prefix draws with wine's own fonts, not the machine's;
# libcli11-dev: the option parser is header-only, so the host's header serves
# the cross build.
packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 cmake dpkg-dev
    googletest libcli11-dev xvfb fonts-wine)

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

# libxml2 of the same version as the machine's, from Debian's source package,
# installed into $build/libxml2.
build_libxml2() {
    local prefix="$build/libxml2"
    [[ -f $prefix/.done ]] && return 0
    local work="$build/libxml2-build"
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    (cd "$work" && apt-get source --only-source libxml2 >/dev/null)
    local source
    source="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libxml2-*' | head -n 1)"
    # Threads stay on: 2.9's threads.c does not build for mingw without them.
    cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_ZLIB=OFF \
        -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF \
        -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
        -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_LEGACY=OFF -DLIBXML2_WITH_THREADS=ON \
        >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" || { tail -n 50 "$work/build.log"; exit 1; }
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
    touch "$prefix/.done"
}

kelvane_install "${packages[@]}"
ensure_source_entries
mkdir -p "$build"
start=$SECONDS
build_libxml2
echo "=== $build: libxml2 ready in $((SECONDS - start)) s"

native_args=()
if [[ -n ${KELVANE_NATIVE_BUILD:-} ]]; then
    native_args=(-DKELVANE_NATIVE_BUILD="$(realpath "$KELVANE_NATIVE_BUILD")")
fi
# shellcheck disable=SC2086 # extra options are split on purpose
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -Dlibxml2_DIR="$(echo "$build"/libxml2/lib/cmake/libxml2-*)" "${native_args[@]}" ${KELVANE_WINDOWS_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
echo "=== $build: built in $((SECONDS - start)) s"
