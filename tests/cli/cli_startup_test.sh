#!/usr/bin/env bash
# kelvane-cli's start-up as a user sees it: the log on standard output, the
# exit status, "-debug" honoured only as the exact first argument, usage and
# version; and the same as JSON lines with --json.
# Usage: cli_startup_test.sh KELVANE_CLI EMBEDDED_CONFIG EMBEDDED_IMAGE VERSION
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

cli=$1
config=$2
image=$3
version=$4
# What the configuration and the image hold: $image_version.
configured_device "$config" "$image"

# Runs the command line (through $KELVANE_RUN, wine for a Windows build, if
# set); leaves stdout, stderr and the status in $work.
run() {
    ${KELVANE_RUN:-} "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null
    echo $? >"$work/status"
}

expect_status() {
    local status
    status=$(cat "$work/status")
    [[ $status == "$1" ]] || fail "kelvane-cli $2: exit status $status, expected $1"
}

# The startup message's non-empty lines, as the document holds them.
sed -n '/<!\[CDATA\[/,/\]\]>/p' "$config" | sed -e 's/.*<!\[CDATA\[//' -e 's/\]\]>.*//' |
    grep -v '^$' >"$work/expected"
message_lines=$(wc -l <"$work/expected")
((message_lines > 0)) || fail "no startup message found in $config"
printf 'Verify bin file\nBin verify passed\n' >>"$work/expected"

run
expect_status 0 "(no argument)"
cmp -s "$work/out" "$work/expected" || fail "log differs: $(diff "$work/expected" "$work/out")"
[[ ! -s $work/err ]] || fail "standard error is not a terminal, yet got: $(cat "$work/err")"

run -debug
expect_status 0 "-debug"
head -n $((message_lines + 1)) "$work/expected" >"$work/expected-debug"
printf 'Bin version : %s\nBin verify passed\n' "$image_version" >>"$work/expected-debug"
cmp -s "$work/out" "$work/expected-debug" || fail "-debug log: $(diff "$work/expected-debug" "$work/out")"

for args in "-DEBUG" "-- debug" "-- x -debug"; do
    # shellcheck disable=SC2086 # the words are the arguments
    run $args
    expect_status 0 "$args"
    cmp -s "$work/out" "$work/expected" || fail "kelvane-cli $args: the log is not the plain one"
done

run --help
expect_status 0 "--help"
grep -q '^usage: kelvane-cli' "$work/out" || fail "--help prints no usage on standard output"

for args in "--version" "update --version" "-debug --version"; do
    # shellcheck disable=SC2086 # the words are the arguments
    run $args
    expect_status 0 "$args"
    [[ $(cat "$work/out") == "kelvane-cli $version" ]] ||
        fail "kelvane-cli $args printed '$(cat "$work/out")', expected 'kelvane-cli $version'"
done

# Bad usage: one line on standard error that names the option, with the
# usage; a first word that is no option and no command is a mistyped command,
# which must not pass for a successful start-up.
declare -A bad_usage=([--bogus]=--bogus [--wait]=--wait ["update --wait soon"]=--wait=soon
    [updat]='"updat"' [debug]='"debug"' [/debug]='"/debug"' ["x -debug"]='"x"')
for args in "${!bad_usage[@]}"; do
    # shellcheck disable=SC2086 # the words are the arguments
    run $args
    expect_status 64 "$args"
    [[ ! -s $work/out ]] || fail "$args wrote to standard output"
    if [[ $(wc -l <"$work/err") != 1 ]] ||
        ! grep -q -- "^kelvane-cli: .*${bad_usage[$args]}[ ;].*usage: kelvane-cli" "$work/err"; then
        fail "$args: expected one line naming ${bad_usage[$args]}, with the usage, on standard" \
            "error; got: $(cat "$work/err")"
    fi
done

# --json: the same log as events, then one result; bad usage and --version
# are answered with a result alone, and text from the command line keeps its
# UTF-8 bytes.
check_json="$(dirname "${BASH_SOURCE[0]}")/../support/check_json_events.py"
run --json
expect_status 0 "--json"
: >"$work/no-boxes"
python3 "$check_json" "$work/out" 0 "$work/expected" "$work/no-boxes" ||
    fail "--json: the events are wrong"
[[ ! -s $work/err ]] || fail "--json wrote to standard error: $(cat "$work/err")"

run update --json --wait=fünf
expect_status 64 "update --json --wait=fünf"
python3 "$check_json" "$work/out" 64 || fail "--json with bad usage: the events are wrong"
python3 -c 'import json, sys
result = json.loads(open(sys.argv[1], encoding="utf-8").read())
sys.exit(result["outcome"] != "usage" or "--wait=fünf takes whole seconds" not in result["error"])' \
    "$work/out" || fail "--json with bad usage: $(cat "$work/out")"
[[ ! -s $work/err ]] || fail "--json with bad usage wrote to standard error: $(cat "$work/err")"

run --json --version
expect_status 0 "--json --version"
[[ $(cat "$work/out") == '{"event":"result","status":0,"outcome":"ok","version":"'"$version"'"}' ]] ||
    fail "--json --version printed $(cat "$work/out")"

conclude "all kelvane-cli start-up checks passed"
