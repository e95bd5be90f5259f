#!/bin/sh
# PID 1 of the kernel stage's virtual machine (scripts/kernel-test.sh): mounts
# what the HID stack and the gadget need, loads their modules, starts udev's
# daemon, then does what the kernel's command line asks (kelvane.run=):
#   cases  the cases of /kelvane/guest.sh, their results on the second serial
#          port (the default)
#   bench  the CPU benchmark (/kelvane/guest.sh bench)
#   probe  nothing: only shows that the machine comes up
#   shell  a shell on the console, with the cases' functions at hand
# and powers the machine off.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
/bin/busybox mkdir -p /proc /sys /dev /tmp /run
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox mount -t tmpfs tmpfs /tmp
/bin/busybox mount -t tmpfs tmpfs /run

results=/dev/ttyS1
stty -F "$results" raw -echo
# say WORDS: a line on the results port, which the host reads as it comes.
say() {
    echo "$*" >"$results"
}
say "kelvane-up $(uname -r)"

run=cases
read -r cmdline </proc/cmdline
for word in $cmdline; do
    case $word in
    kelvane.run=*) run=${word#kelvane.run=} ;;
    esac
done

if [ "$run" != probe ]; then
    # Four device controllers (dummy_udc.0 to .3), each with its own host bus.
    if ! { modprobe configfs && mount -t configfs configfs /sys/kernel/config &&
        modprobe dummy_hcd num=4 && modprobe libcomposite && modprobe usb_f_hid &&
        modprobe uhid && modprobe usbhid && modprobe hid-generic; }; then
        say "kelvane-error the modules did not load"
    fi
    /lib/systemd/systemd-udevd --daemon || say "kelvane-error udev's daemon did not start"
fi

case $run in
cases | bench) sh /kelvane/guest.sh "$run" ;;
shell)
    echo "The kernel stage's machine: the cases are in /kelvane/guest.sh; poweroff -f ends it."
    setsid cttyhack sh -l
    ;;
esac
say "kelvane-done"
sync
poweroff -f
