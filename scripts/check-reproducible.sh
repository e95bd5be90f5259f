#!/usr/bin/env bash
# Shows that the Windows programs are reproducible: kelvane-updater.exe and
# kelvane-cli.exe built twice from this tree, in two different folders at two
# different times, and the second time also with another time zone, locale
# and umask, are the same bytes. Prints each program's SHA-256 and how long
# each build took; exits 1 when any program differs.
# Usage: scripts/check-reproducible.sh [BUILD_DIR...]
#   Without BUILD_DIR: each architecture (x86_64, i686) is built twice, the
#   programs alone (scripts/build-windows.sh --programs).
#   With BUILD_DIRs made by scripts/build-windows.sh (the tested builds, say):
#   each is built once more, elsewhere and later, and compared with it.
# Build without a compiler cache: one that rewrites paths (ccache's base_dir)
# puts the folder's place into the debug information.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
programs=(src/win32/kelvane-updater.exe src/cli/kelvane-cli.exe)

# build ARCH DIR: the programs alone into DIR.
build() {
    local arch=$1 dir=$2 start=$SECONDS
    "$root/scripts/build-windows.sh" --arch "$arch" --programs "$dir" >"$work/build.log" 2>&1 || {
        tail -n 40 "$work/build.log" >&2
        echo "the $arch build in $dir failed" >&2
        exit 1
    }
    echo "$arch: built in $dir in $((SECONDS - start)) s"
}

# The architecture a build was configured for, from its toolchain file.
arch_of() {
    sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=.*mingw-w64-\(x86_64\|i686\)\.cmake$/\1/p' "$1/CMakeCache.txt"
}

firsts=()
archs=()
if (($# == 0)); then
    for arch in x86_64 i686; do
        build "$arch" "$work/first/$arch"
        firsts+=("$work/first/$arch")
        archs+=("$arch")
    done
else
    for dir in "$@"; do
        arch="$(arch_of "$dir" 2>/dev/null || true)"
        if [[ -z $arch ]]; then
            echo "$dir is not a Windows build made by scripts/build-windows.sh" >&2
            exit 1
        fi
        firsts+=("$(realpath "$dir")")
        archs+=("$arch")
    done
fi

# The second build: another folder, at another depth, a later time, another
# time zone, locale and umask.
differ=0
for i in "${!archs[@]}"; do
    arch=${archs[$i]}
    second="$work/second/elsewhere/$arch"
    (
        umask 077
        export TZ=Pacific/Chatham LC_ALL=C.UTF-8
        build "$arch" "$second"
    )
    for program in "${programs[@]}"; do
        first_sum="$(sha256sum <"${firsts[$i]}/$program" | cut -d' ' -f1)"
        second_sum="$(sha256sum <"$second/$program" | cut -d' ' -f1)"
        if [[ $first_sum == "$second_sum" ]]; then
            echo "$arch $(basename "$program"): the same, $first_sum"
        else
            echo "$arch $(basename "$program"): DIFFERS, $first_sum and $second_sum;" \
                "first difference: $(cmp "${firsts[$i]}/$program" "$second/$program" | head -n 1)"
            differ=1
        fi
    done
done
if ((differ)); then
    echo "the programs are not reproducible" >&2
    exit 1
fi
echo "the programs are reproducible"
