#!/usr/bin/env bash
# kelvane-cli's bash completion: commands first, the options each command
# takes, and for --device what `list` shows, inside kelvane-sim with two
# devices, one of them with a serial number made to run commands;
# kelvane-sim's: its options, then the command after "--".
# Usage: completion_test.sh COMPLETION_FILE KELVANE_SIM KELVANE_CLI SIM_COMPLETION_FILE
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

completion=$1
sim=$2
cli=$3
sim_completion=$4

# completes WORD...: the candidates for the last word, sorted, on one line
# (FUNCTION: the completion function, _kelvane_cli unless set).
cat >"$work/complete.sh" <<'SCRIPT'
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"${FUNCTION:-_kelvane_cli}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
SCRIPT
completes() {
    bash "$work/complete.sh" "$completion" "$@"
}

expect() {
    local got
    got=$(completes "${@:2}")
    [[ $got == "$1" ]] || fail "completing '${*:2}': got '$got', expected '$1'"
}

expect "connect " "$cli" con
expect "list " "$cli" l
expect "--json --print0 " "$cli" list --
expect "--device --help --json --log --verbose --version --wait " "$cli" update --
expect "--help --json --log --verbose --version " "$cli" --
expect "" "$cli" list update

got=$("$sim" --second-device -- bash "$work/complete.sh" "$completion" "$cli" update --device "")
[[ $got == "/dev/hidraw0 /dev/hidraw1 1-1 1-2 KVSIM0001 KVSIM0002 " ]] ||
    fail "--device: got '$got'"
got=$("$sim" --second-device -- bash "$work/complete.sh" "$completion" "$cli" update --device KV)
[[ $got == "KVSIM0001 KVSIM0002 " ]] || fail "--device KV: got '$got'"

# A device's serial number is the device's to choose: one that holds command
# substitutions, backquotes, spaces and a line break runs nothing, and comes
# back quoted, so that the shell passes it on as it is.
hostile=$'$(touch${IFS}'"$work"$'/pwned) `touch '"$work"$'/pwned` two  words\nnext line'
printf -v quoted %q "$hostile"
for typed in "" "\$" "\$(" "\\\$\\(" "'\$" KV; do
    "$sim" --second-device --second-serial "$hostile" -- \
        bash "$work/complete.sh" "$completion" "$cli" update --device "$typed" >"$work/got"
    [[ ! -e $work/pwned ]] || fail "completing a hostile serial number after '$typed' ran a command"
    case $typed in
    "") expected="$quoted /dev/hidraw0 /dev/hidraw1 1-1 1-2 KVSIM0001 " ;;
    KV) expected="KVSIM0001 " ;;
    *) expected="$quoted " ;;
    esac
    [[ $(cat "$work/got") == "$expected" ]] ||
        fail "--device '$typed' with a hostile serial number: got $(sed -n l "$work/got"), expected $(printf %s "$expected" | sed -n l)"
done
# What the shell makes of the candidate is the serial number itself.
unquoted=
eval "unquoted=$quoted"
[[ $unquoted == "$hostile" && ! -e $work/pwned ]] || fail "the candidate does not quote the serial number"

sim_completes() {
    FUNCTION=_kelvane_sim bash "$work/complete.sh" "$sim_completion" "$@"
}
got=$(sim_completes kelvane-sim --sec)
[[ $got == "--second-device --second-flash-out --second-plug-after --second-serial " ]] ||
    fail "kelvane-sim --sec: got '$got'"
got=$(sim_completes kelvane-sim --latency "")
[[ -z $got ]] || fail "kelvane-sim --latency: got '$got'"
got=$(sim_completes kelvane-sim --second-device -- complet)
[[ " $got" == *" complete "* ]] || fail "kelvane-sim -- complet: got '$got'"

conclude "kelvane-cli's and kelvane-sim's completion offers commands, options and devices"
