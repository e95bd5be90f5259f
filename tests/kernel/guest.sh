#!/bin/sh
# The kernel stage's cases, run by /init inside its virtual machine: each
# drives kelvane-cli against kelvane-guest-device on the kernel's HID stack
# (a USB gadget on dummy_hcd, or uhid) and keeps what it saw in a folder of
# its own: per command its standard output (NAME.out), standard error
# (NAME.err) and exit status (NAME.status); per device its node (ID.node),
# the flash it held when it was unplugged (ID.flash) and its own messages
# (ID.err). Each folder goes to the host as a tar archive over the second
# serial port as soon as the case is over; tests/kernel/check.sh holds what
# each must show. Plain POSIX sh, as busybox runs it.
# Usage (in the machine): sh /kelvane/guest.sh cases|bench

cli=/kelvane/kelvane-cli         # the shipped configuration: 256 KiB, 3 s time-out
short=/kelvane/kelvane-cli-short # 4 KiB at the top of the flash, 1 s time-out
device=/kelvane/kelvane-guest-device
results=/dev/ttyS1
dir=

# begin NAME: the case's folder, and a line on the console.
begin() {
    case_name=$1
    dir=/tmp/results/$1
    mkdir -p "$dir"
    echo "kelvane case $1 at $(cut -d ' ' -f 1 /proc/uptime) s" >/dev/console
}

# end: the case's folder to the host.
end() {
    {
        echo "kelvane-result $case_name"
        tar -C /tmp/results -c "$case_name" | base64
        echo "kelvane-end $case_name"
    } >"$results"
}

# plug ID gadget|uhid [OPTION...]: plugs in a device with the guest
# device's options and waits until the host has made its node.
plug() {
    id=$1
    shift
    "$device" "$@" --flash-out "$dir/$id.flash" >"$dir/$id.node" 2>"$dir/$id.err" &
    echo $! >"$dir/$id.pid"
    while [ ! -s "$dir/$id.node" ]; do
        if ! kill -0 "$(cat "$dir/$id.pid")" 2>/dev/null; then
            echo "kelvane-guest-device $* ended before the host had its node" >>"$dir/$id.err"
            return 1
        fi
        sleep 0.05
    done
}

# unplug ID: unplugs the device, which writes out its flash.
unplug() {
    kill -TERM "$(cat "$dir/$1.pid")"
    wait "$(cat "$dir/$1.pid")"
    echo $? >"$dir/$1.device-status"
}

# run NAME COMMAND...: runs the command and keeps what it said and its status.
run() {
    name=$1
    shift
    "$@" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null
    echo $? >"$dir/$name.status"
}

# start NAME COMMAND...: the same in the background; finish NAME waits for it.
start() {
    name=$1
    shift
    (
        "$@" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null
        echo $? >"$dir/$name.status"
    ) &
    echo $! >"$dir/$name.pid"
}
finish() {
    wait "$(cat "$dir/$1.pid")"
}

# until_logged NAME TEXT: waits until the command's output has the line.
until_logged() {
    while ! grep -qx "$2" "$dir/$1.out"; do
        sleep 0.05
    done
}

# device_case NAME MODE DEVICE_OPTIONS -- COMMAND...: one device, one command.
device_case() {
    begin "$1"
    mode=$2
    shift 2
    options=
    while [ "$1" != -- ]; do
        options="$options $1"
        shift
    done
    shift
    # shellcheck disable=SC2086 # the options are words
    plug d "$mode" $options && run command "$@"
    unplug d
    end
}

# The devices, listed and chosen, on both stacks. On the gadget two at once,
# on two controllers of dummy_hcd (two USB buses).
listing() {
    mode=$1
    begin "$mode-listing"
    plug a "$mode" --serial KVSIM0001 --udc dummy_udc.0 &&
        plug b "$mode" --serial KVSIM0002 --udc dummy_udc.1 &&
        run list "$cli" list &&
        run list-json "$cli" list --json &&
        for choice in "$(cat "$dir/b.node")" 2-1 KVSIM0002; do
            [ "$mode" = gadget ] || [ "$choice" != 2-1 ] || continue
            run "connect-$(echo "$choice" | tr / _)" "$short" connect --json --device "$choice"
        done &&
        run update-second "$short" update --device KVSIM0002
    unplug a
    unplug b
    end
}

# --wait for a device plugged in two seconds later, found through udev's
# announcement or, without udev's daemon, by looking.
waiting() {
    begin "$1"
    start command "$short" update --wait
    sleep 2
    plug d gadget
    finish command
    unplug d
    end
}

# A connect and an update started during an update, and a listing: the
# first keeps the device.
second_updater() {
    begin "$1-second-updater"
    plug d "$1" &&
        start first "$cli" update &&
        until_logged first "Current version: v01.0A" &&
        run connect "$cli" connect &&
        run update "$cli" update &&
        run list "$cli" list &&
        finish first
    unplug d
    end
}

# The timing-fault rows on the gadget, one a line in /kelvane/timing-rows:
# the case's name and the row's faults (from tests/kernel/check.sh).
timing_rows() {
    while read -r name faults; do
        options=
        for fault in $faults; do
            options="$options --fault $fault"
        done
        # shellcheck disable=SC2086 # the options are words
        device_case "$name" gadget $options -- "$short" update
    done </kelvane/timing-rows
}

cases() {
    device_case gadget-update gadget -- "$cli" update
    device_case uhid-update-json uhid -- "$cli" update --json
    second_updater gadget
    listing gadget
    listing uhid
    waiting wait-udev
    udevadm control --exit
    rm -f /run/udev/control
    waiting wait-no-udev
    /lib/systemd/systemd-udevd --daemon
    timing_rows
    device_case gadget-unplug gadget --fault data:unplug,at=0x3F100 -- "$short" update -v
    device_case uhid-unplug-json uhid --fault data:unplug,at=0x3F100 -- \
        "$short" update -v --json
    device_case gadget-refused gadget --fault start:refuse,times=always -- "$short" connect
}

bench() {
    dir=/tmp/bench
    mkdir -p "$dir"
    plug d uhid &&
        /kelvane/kelvane-bench-kernel "$cli" "$(cat "$dir/d.node")" 2>&1 |
        sed 's/^/kelvane-bench /' >"$results"
    unplug d
}

"$1"
