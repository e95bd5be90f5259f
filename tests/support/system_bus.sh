#!/usr/bin/env bash
# A private bus for a test: a system bus with logind's mock on it
# (python3-dbusmock's logind template), a logind that never answers, or none,
# so that the updater's sleep inhibitor meets a logind of the test's own (the
# test points DBUS_SYSTEM_BUS_ADDRESS at it); or a session bus with the
# desktop's notification service mocked (the notification_daemon template),
# which the test points DBUS_SESSION_BUS_ADDRESS at.
#
#   system_bus.sh start DIR OWNER_PID [logind|silent-logind|notifications]
#       starts a dbus-daemon listening in DIR (and the mock on it, or a
#       program that owns logind's name and reads nothing) and prints the
#       bus's address; all end at `stop`, or once OWNER_PID has ended
#   system_bus.sh stop DIR
#   system_bus.sh inhibitors ADDRESS
#       the inhibitors logind holds, one a line: WHAT|WHO|WHY|MODE
#   system_bus.sh inhibit-calls ADDRESS
#       how many times Inhibit was called since the mock started
#   system_bus.sh notifications ADDRESS
#       the notifications sent since the mock started, one a line:
#       APP|SUMMARY|BODY|URGENCY (a body's line breaks as spaces)
set -euo pipefail

# Debian's Python, which python3-dbusmock and python3-dbus are installed for
# (a python3 earlier in PATH, such as a virtual environment's, may lack them).
python=/usr/bin/python3

# Runs the Python program on stdin with the bus's address as its argument;
# `bus` is the connection, `logind` logind's object.
on_bus() {
    "$python" - "$1" <<EOF
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
logind = lambda: bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
$(cat)
EOF
}

start() {
    local dir=$1 owner=$2 with=${3:-}
    local address="unix:path=$dir/bus"
    cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    # --fork returns once the bus listens. Nothing started here keeps the
    # caller's output open, so a caller that reads it is not held up.
    dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=3 3>"$dir/daemon.pid" \
        </dev/null >/dev/null 2>"$dir/daemon.log" || {
        echo "system_bus.sh: dbus-daemon did not start: $(cat "$dir/daemon.log")" >&2
        return 1
    }
    local pids name=org.freedesktop.login1
    pids=$(cat "$dir/daemon.pid")
    if [[ $with == notifications ]]; then
        name=org.freedesktop.Notifications
        DBUS_SESSION_BUS_ADDRESS=$address "$python" -m dbusmock --template notification_daemon \
            </dev/null >"$dir/mock.log" 2>&1 &
        pids+=" $!"
    elif [[ $with == logind ]]; then
        DBUS_SYSTEM_BUS_ADDRESS=$address "$python" -m dbusmock --system --template logind \
            </dev/null >"$dir/mock.log" 2>&1 &
        pids+=" $!"
    elif [[ $with == silent-logind ]]; then
        # Without a main loop nothing it is sent is ever handled: every call waits.
        "$python" -c 'import sys, time, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
bus.request_name("org.freedesktop.login1")
time.sleep(24 * 3600)' "$address" </dev/null >"$dir/mock.log" 2>&1 &
        pids+=" $!"
    fi
    if [[ -n $with ]]; then
        # Python takes its time to start on a loaded machine: up to a minute.
        if ! NAME=$name on_bus "$address" <<'EOF'; then
import os, time
for _ in range(1200):
    if bus.name_has_owner(os.environ['NAME']):
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
EOF
            echo "system_bus.sh: the mock of $name did not come: $(cat "$dir/mock.log")" >&2
            # shellcheck disable=SC2086 # a list of pids
            kill $pids 2>/dev/null
            return 1
        fi
    fi
    echo "$pids" >"$dir/pids"
    # shellcheck disable=SC2086 # a list of pids
    (
        while kill -0 "$owner" 2>/dev/null; do
            sleep 1
        done
        kill $pids
    ) </dev/null >/dev/null 2>&1 &
    echo "$!" >>"$dir/pids"
    echo "$address"
}

stop() {
    local dir=$1
    # shellcheck disable=SC2046 # a list of pids
    [[ ! -f $dir/pids ]] || kill $(cat "$dir/pids") 2>/dev/null || true
}

case ${1:-} in
start)
    (($# == 3 || $# == 4)) || exit 64
    [[ ${4:-logind} =~ ^(logind|silent-logind|notifications)$ ]] || exit 64
    start "$2" "$3" "${4:-}"
    ;;
stop)
    (($# == 2)) || exit 64
    stop "$2"
    ;;
inhibitors)
    (($# == 2)) || exit 64
    on_bus "$2" <<'EOF'
for what, who, why, mode, _, _ in logind().ListInhibitors(dbus_interface='org.freedesktop.login1.Manager'):
    print(f'{what}|{who}|{why}|{mode}')
EOF
    ;;
inhibit-calls)
    (($# == 2)) || exit 64
    on_bus "$2" <<'EOF'
print(len(logind().GetMethodCalls('Inhibit', dbus_interface='org.freedesktop.DBus.Mock')))
EOF
    ;;
notifications)
    (($# == 2)) || exit 64
    on_bus "$2" <<'EOF'
daemon = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
for _, args in daemon.GetMethodCalls('Notify', dbus_interface='org.freedesktop.DBus.Mock'):
    app, _, _, summary, body, _, hints, _ = args
    body = ' '.join(body.splitlines())
    print(f"{app}|{summary}|{body}|{int(hints.get('urgency', -1))}")
EOF
    ;;
*)
    echo "usage: system_bus.sh start DIR OWNER_PID [logind|silent-logind|notifications] | stop DIR | inhibitors ADDRESS | inhibit-calls ADDRESS | notifications ADDRESS" >&2
    exit 64
    ;;
esac
