#!/usr/bin/env bash
# The lint stage of the test command: clang-format on every C++ file (the
# root .clang-format), shellcheck on every shell script, and clang-tidy (the
# root .clang-tidy) on the product's sources through the compile commands of
# a configured native build, and on the Windows sources through those of the
# 64-bit cross build (build-windows/, configured here when it is not: that
# installs what the cross build needs, as scripts/build-windows.sh does).
# Fails on the first finding.
# Usage: scripts/lint.sh BUILD_DIR
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:?usage: scripts/lint.sh BUILD_DIR}")"
cd "$root"

echo "=== lint: clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "=== lint: shellcheck"
{
    git ls-files -z '*.sh'
    printf '%s\0' .ci/run
} | xargs -0 shellcheck -x

echo "=== lint: clang-tidy"
[[ -f $build/compile_commands.json ]] ||
    { echo "no $build/compile_commands.json: configure the build first" >&2; exit 1; }
# tidy BUILD LOG PATTERN [CLANG_TIDY_OPTION...]: clang-tidy on the sources of
# BUILD's compile commands that PATTERN matches.
tidy() {
    local tree=$1 log=$2 pattern=$3
    shift 3
    run-clang-tidy-14 -p "$tree" -quiet -j "$(nproc)" "$@" "$pattern" >"$log" 2>&1 || {
        grep -E 'warning:|error:' "$log" >&2 || cat "$log" >&2
        exit 1
    }
}
# The generated sources (the resource table) are left out with the tests.
tidy "$build" "$build/clang-tidy.log" "^$root/(src|sim|tools|resources)/"

echo "=== lint: clang-tidy on the Windows sources (clang for the mingw-w64 target)"
windows="$root/build-windows"
if [[ ! -f $windows/compile_commands.json ]]; then
    "$root/scripts/build-windows.sh" --configure "$windows" >"$build/windows-configure.log" 2>&1 || {
        cat "$build/windows-configure.log" >&2
        exit 1
    }
fi
# clang takes the target from the cross compiler's name in the commands, and
# finds mingw-w64's own headers; the C++ library's are where that compiler
# looks for them.
cxx=$(sed -n 's/^ *"command": "\([^ ]*g++[^ ]*\) .*/\1/p' "$windows/compile_commands.json" | head -n 1)
library=()
while read -r dir; do
    library+=(-extra-arg="-isystem$dir")
done < <("$cxx" -E -x c++ -v - </dev/null 2>&1 | sed -n '/^#include <\.\.\.>/,/^End of search/p' |
    grep '/include/c++')
((${#library[@]} > 0)) || { echo "no C++ library headers found for $cxx" >&2; exit 1; }
tidy "$windows" "$build/clang-tidy-windows.log" "^$root/src/(win32|[a-z]+/win32)/" "${library[@]}"
echo "=== lint: clean"
