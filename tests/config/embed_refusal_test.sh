#!/usr/bin/env bash
# kelvane-embed stops the build on a configuration the updater must not carry:
# a document type declaration, or a document beyond the size cap.
# Usage: embed_refusal_test.sh KELVANE_EMBED SHIPPED_CONFIG
set -uo pipefail

embed=$1
shipped=$2
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

printf 'image' >"$work/image.bin"

# embed CONFIG: runs kelvane-embed on it; leaves the status and stderr in $work.
embed() {
    rm -f "$work/out.cpp"
    "$embed" --out "$work/out.cpp" --config "$1" --image "$work/image.bin" --version 3.0.0.10 \
        2>"$work/err"
    echo $? >"$work/status"
}

# expect_refusal CONFIG WORDS: kelvane-embed fails, writes nothing and says WORDS.
expect_refusal() {
    embed "$1"
    [[ $(cat "$work/status") == 1 ]] || fail "$1: exit status $(cat "$work/status"), expected 1"
    [[ ! -e $work/out.cpp ]] || fail "$1: a table was written anyway"
    if ! grep -qF "the configuration $1 cannot be embedded: " "$work/err" ||
        ! grep -qF "$2" "$work/err"; then
        fail "$1: unexpected message: $(cat "$work/err")"
    fi
}

embed "$shipped"
[[ $(cat "$work/status") == 0 && -s $work/out.cpp ]] ||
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

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "kelvane-embed refuses what it must"
