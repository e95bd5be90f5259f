# shellcheck shell=bash
# What the tests' shell scripts share; sourced. Gives $work, a temporary
# folder removed at exit (after the script's own `cleanup`, if it defines
# one); `fail MESSAGE`, which counts a failure and goes on; and
# `conclude [WHAT PASSED]`, which reports and exits with the outcome.

failures=0
work=$(mktemp -d)
trap 'if declare -F cleanup >/dev/null; then cleanup; fi; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

conclude() {
    if ((failures > 0)); then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "${1:-all checks passed}"
    exit 0
}
