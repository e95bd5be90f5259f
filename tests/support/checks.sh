# shellcheck shell=bash
# What the tests' shell scripts share; sourced. Gives $work, a temporary
# folder removed at exit (after the script's own `cleanup`, if it defines
# one); `fail MESSAGE`, which counts a failure and goes on; and
# `conclude [WHAT PASSED]`, which reports and exits with the outcome; and
# waits for what runs in the background (wait_for, ended_by_itself).

failures=0
work=$(mktemp -d)
trap 'if declare -F cleanup >/dev/null; then cleanup; fi; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# configured_device CONFIG [IMAGE]: what the configuration (and the image made
# from it) hold, read by the tests themselves (configured_device.py):
# device_name, device_ids (vvvv:pppp), title, timeout_ms, retry_count,
# data_base (the first section's device address), factory_version (the
# virtual device's) and image_version (with IMAGE).
configured_device() {
    # shellcheck disable=SC2034 # for the scripts that source this
    {
        read -r device_name
        read -r device_ids
        read -r title
        read -r timeout_ms
        read -r retry_count
        read -r data_base
        read -r factory_version
        read -r image_version
    } < <(python3 "$(dirname "${BASH_SOURCE[0]}")/configured_device.py" "$@")
    [[ -n $device_ids ]] || fail "cannot read the configuration $1"
}

conclude() {
    if ((failures > 0)); then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "${1:-all checks passed}"
    exit 0
}

# wait_for WHAT COMMAND...: until the command succeeds, for at most a
# minute; else a failure, and false.
wait_for() {
    local what=$1 _
    shift
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "waited in vain for $what"
    return 1
}

# ended_by_itself PID: waits until the process has ended, for at most two
# minutes, then ends it (a test must not hang); whether it ended by itself.
ended_by_itself() {
    local _
    for _ in $(seq 1200); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null
    return 1
}

# with_logind_mock: the programs the script starts from here on meet logind's
# mock on a private system bus, as on a desktop (system_bus.sh), rather than
# whatever the machine has; DBUS_SYSTEM_BUS_ADDRESS is the bus's address.
with_logind_mock() {
    mkdir -p "$work/system-bus"
    DBUS_SYSTEM_BUS_ADDRESS=$("$(dirname "${BASH_SOURCE[0]}")/system_bus.sh" start \
        "$work/system-bus" $$ logind) || return 1
    export DBUS_SYSTEM_BUS_ADDRESS
}
