#!/usr/bin/env bash
# kelvane-updater --version and --help as a user runs them: answered on
# standard output with status 0, with no display to open a window on.
# Usage: updater_options_test.sh KELVANE_UPDATER VERSION
set -uo pipefail

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

updater=$1
version=$2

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

conclude "kelvane-updater --version and --help: all checks passed"
