#!/usr/bin/env bash
# The lint stage of the test command: clang-format on every C++ file (the
# root .clang-format), shellcheck on every shell script, and clang-tidy (the
# root .clang-tidy) on the product's sources through the compile commands of
# a configured native build. Fails on the first finding.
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
# The generated sources (the resource table) are left out with the tests;
# the Windows sources need the cross build's headers and are not checked here.
run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" "^$root/(src|sim|tools|resources)/" \
    >"$build/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
    exit 1
}
echo "=== lint: clean"
