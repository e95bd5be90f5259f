#!/usr/bin/env bash
# kelvane-updater --version and --help as a user runs them: answered on
# standard output with status 0, with no display to open a window on.
# Usage: updater_options_test.sh KELVANE_UPDATER VERSION
set -uo pipefail

updater=$1
version=$2
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Without a display, creating the window would abort the program.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

for option in --version -v; do
    out=$("$updater" "$option" </dev/null)
    status=$?
    [[ $status == 0 ]] || fail "$option: exit status $status"
    [[ $out == "kelvane-updater $version" ]] || fail "$option printed '$out'"
done

for option in --help -h; do
    out=$("$updater" "$option" </dev/null)
    status=$?
    [[ $status == 0 ]] || fail "$option: exit status $status"
    grep -q '^Usage: kelvane-updater ' <<<"$out" || fail "$option: no usage line in: $out"
    grep -q -- '--version' <<<"$out" || fail "$option does not list --version: $out"
done

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "kelvane-updater --version and --help: all checks passed"
