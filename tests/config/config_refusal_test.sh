#!/usr/bin/env bash
# kelvane-checkconfig stops the build on a configuration the updater must not
# carry: a document type declaration, or a document beyond the size cap.
# Usage: config_refusal_test.sh KELVANE_CHECKCONFIG SHIPPED_CONFIG
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

check=$1
shipped=$2

# check CONFIG: runs kelvane-checkconfig on it; leaves the status and stderr in $work.
check() {
    "$check" "$1" 2>"$work/err"
    echo $? >"$work/status"
}

# expect_refusal CONFIG WORDS: kelvane-checkconfig fails and says WORDS.
expect_refusal() {
    check "$1"
    [[ $(cat "$work/status") == 1 ]] || fail "$1: exit status $(cat "$work/status"), expected 1"
    if ! grep -qF "the configuration $1 cannot be embedded: " "$work/err" ||
        ! grep -qF "$2" "$work/err"; then
        fail "$1: unexpected message: $(cat "$work/err")"
    fi
}

check "$shipped"
[[ $(cat "$work/status") == 0 ]] ||
    fail "the shipped configuration was refused: $(cat "$work/err")"

sed 's/^<UpdaterInfo/<!DOCTYPE UpdaterInfo [<!ENTITY n "Tamberlo">]>\n&/' "$shipped" \
    >"$work/doctype.xml"
grep -q DOCTYPE "$work/doctype.xml" || fail "the test did not make its DOCTYPE document"
expect_refusal "$work/doctype.xml" "it declares a document type"

{
    cat "$shipped"
    printf '<!--'
    head -c 1048576 /dev/zero | tr '\0' 'x'
    printf -- '-->\n'
} >"$work/large.xml"
expect_refusal "$work/large.xml" "bytes, more than the 1048576 a configuration may have"

conclude "kelvane-checkconfig refuses what it must"
