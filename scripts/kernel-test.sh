#!/usr/bin/env bash
# The kernel stage: kelvane-cli against the kernel's own HID stack. Boots
# Debian 12's kernel in QEMU (software emulation, TCG; KVM only where a short
# probe shows that it boots) with an initramfs of busybox, the modules of
# the USB gadget and HID stack, kelvane-cli with its libraries, udev's daemon
# and kelvane-guest-device, the device model of sim/ served on /dev/hidg0 of
# a configfs gadget on dummy_hcd (usbhid makes the host's /dev/hidrawN) and
# on /dev/uhid. The guest runs the cases of tests/kernel/guest.sh and sends
# what it saw over its second serial port; tests/kernel/check.sh compares it
# with what each case must show.
#
# Usage: scripts/kernel-test.sh [--build DIR] [--shell | --bench]
#   --build DIR  the build tree (default build/), configured and built here
#                as far as the guest needs; the kernel and the initramfs are
#                kept in DIR/kernel/
#   --shell      boots the same machine with a shell on this terminal, the
#                modules loaded and udev's daemon running (poweroff -f ends it)
#   --bench      runs the benchmark of kelvane-cli's CPU time per report over
#                uhid against a bare loop, instead of the cases
set -euo pipefail

# The kernel is the package that Debian 12's linux-image-amd64 depends on.
# To move to a newer one, put here the name that
#   apt-cache depends linux-image-amd64
# shows (after apt-get update); the next run downloads it.
kernel_package=linux-image-6.1.0-61-amd64

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=$root/build
run=cases
while (($# > 0)); do
    case $1 in
    --build)
        build=$(realpath -m "$2")
        shift 2
        ;;
    --shell | --bench)
        run=${1#--}
        shift
        ;;
    *)
        echo "usage: scripts/kernel-test.sh [--build DIR] [--shell | --bench]" >&2
        exit 64
        ;;
    esac
done
cache=$build/kernel
start=$SECONDS
# The whole run of the cases may take this long on a busy machine; boot
# must be over much sooner.
boot_limit=120
run_limit=900

# note WORDS: progress, with the seconds since the start.
note() {
    echo "=== kernel: $* ($((SECONDS - start)) s)"
}

# The programs the guest runs, built as the native stage builds them.
build_programs() {
    [[ -f $build/CMakeCache.txt ]] ||
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON
    cmake --build "$build" -j "$(nproc)" --target kelvane-cli kelvane-cli-short \
        kelvane-guest-device kelvane-bench-kernel kelvane-sim
}

# The kernel and its modules, unpacked into $cache/$kernel_package once.
fetch_kernel() {
    kernel_tree=$cache/$kernel_package
    if [[ ! -d $kernel_tree/lib/modules ]]; then
        mkdir -p "$cache"
        rm -rf "$kernel_tree" "$cache"/*.deb
        # A machine that has never read Debian's package lists has none to
        # download from.
        (cd "$cache" && apt-get download "$kernel_package") ||
            { ((EUID == 0)) && apt-get update && (cd "$cache" && apt-get download "$kernel_package"); } || {
            echo "kernel: cannot download $kernel_package. Debian may have replaced it by a" \
                "newer one: 'apt-cache depends linux-image-amd64' names it; put that name in" \
                "scripts/kernel-test.sh (kernel_package)" >&2
            exit 1
        }
        dpkg-deb -x "$cache/${kernel_package}"_*.deb "$kernel_tree.part"
        rm -f "$cache"/*.deb
        mv "$kernel_tree.part" "$kernel_tree"
    fi
    kernel_version=${kernel_package#linux-image-}
    vmlinuz=$kernel_tree/boot/vmlinuz-$kernel_version
    [[ -f $vmlinuz ]] || {
        echo "kernel: $kernel_package holds no $vmlinuz" >&2
        exit 1
    }
}

# The modules of the gadget, the dummy bus and the HID stack.
modules=(configfs dummy_hcd libcomposite usb_f_hid uhid usbhid hid-generic)
# Executables of the guest: where they go there, and where they come from.
declare -A programs=(
    [/kelvane/kelvane-cli]=src/cli/kelvane-cli
    [/kelvane/kelvane-cli-short]=tests/e2e/short/kelvane-cli-short
    [/kelvane/kelvane-guest-device]=sim/kelvane-guest-device
    [/kelvane/kelvane-bench-kernel]=bench/kelvane-bench-kernel
    [/bin/udevadm]=/bin/udevadm
)

# source_of WHERE: the file that goes to WHERE in the guest.
source_of() {
    local from=${programs[$1]}
    [[ $from == /* ]] || from=$build/$from
    echo "$from"
}

# copy_with_libraries FROM TO: an executable and the shared libraries it
# loads, each at its own path, into the staging tree.
copy_with_libraries() {
    install -D "$1" "$staging$2"
    local library
    for library in $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*'); do
        [[ -e $staging$library ]] || install -D "$library" "$staging$library"
    done
}

# The initramfs, built again only when one of its inputs changed.
build_initramfs() {
    initramfs=$cache/initramfs-$kernel_version.cpio
    local inputs=("$root"/tests/kernel/{init.sh,guest.sh,check.sh} "$root/tests/support/timing_rows.sh"
        "$vmlinuz" /bin/busybox)
    local where
    for where in "${!programs[@]}"; do
        inputs+=("$(source_of "$where")")
    done
    if [[ -f $initramfs && -z $(find "${inputs[@]}" -newer "$initramfs" 2>/dev/null) ]]; then
        return 0
    fi
    note "building the initramfs"
    staging=$cache/initramfs.d
    rm -rf "$staging"
    mkdir -p "$staging"/{bin,sbin,proc,sys,dev,tmp,run,kelvane,lib/systemd,etc}
    install /bin/busybox "$staging/bin/busybox"
    local applet
    for applet in $(/bin/busybox --list); do
        [[ -e $staging/bin/$applet ]] || ln -s busybox "$staging/bin/$applet"
    done
    for where in "${!programs[@]}"; do
        copy_with_libraries "$(source_of "$where")" "$where"
    done
    strip "$staging/kelvane/kelvane-guest-device"
    ln -s /bin/udevadm "$staging/lib/systemd/systemd-udevd"
    install "$root/tests/kernel/init.sh" "$staging/init"
    install -m 644 "$root/tests/kernel/guest.sh" "$staging/kelvane/guest.sh"
    "$root/tests/kernel/check.sh" rows >"$staging/kelvane/timing-rows"
    # The modules with what they need, indexed for modprobe.
    local tree=$kernel_tree/lib/modules/$kernel_version
    [[ -f $tree/modules.dep ]] || /bin/busybox depmod -b "$kernel_tree" "$kernel_version"
    local wanted=() module
    for module in "${modules[@]}"; do
        wanted+=("$(grep -E "(^|/)${module}\.ko:" "$tree/modules.dep" | tr -d :)") || {
            echo "kernel: $kernel_package has no module $module" >&2
            exit 1
        }
    done
    for module in $(printf '%s\n' "${wanted[@]}" | tr ' ' '\n' | sort -u); do
        install -D -m 644 "$tree/$module" "$staging/lib/modules/$kernel_version/$module"
    done
    cp "$tree"/modules.{order,builtin} "$staging/lib/modules/$kernel_version/"
    /bin/busybox depmod -b "$staging" "$kernel_version"
    (cd "$staging" && find . | /bin/busybox cpio -o -H newc) >"$initramfs.part" 2>"$cache/cpio.log" || {
        cat "$cache/cpio.log" >&2
        echo "kernel: cpio could not pack the initramfs from $staging" >&2
        exit 1
    }
    mv "$initramfs.part" "$initramfs"
    rm -rf "$staging"
}

# boot ACCEL RUN LIMIT: boots the machine with kelvane.run=RUN; its console
# goes to $out/console.log, its second serial port to $out/results. Returns
# 1 when it was not up within the boot limit, 2 when it did not power off
# within LIMIT seconds (both after ending it).
boot() {
    local accel=$1 what=$2 limit=$3
    : >"$out/console.log"
    : >"$out/results"
    local serial=(-serial "file:$out/console.log" -serial "file:$out/results")
    [[ $what != shell ]] || serial=(-serial mon:stdio -serial "file:$out/results")
    local qemu=(qemu-system-x86_64 -accel "$accel" -cpu max -smp 2 -m 1024 -nodefaults
        -no-user-config -display none -no-reboot -kernel "$vmlinuz" -initrd "$initramfs"
        -append "console=ttyS0 panic=-1 loglevel=4 kelvane.run=$what" "${serial[@]}")
    if [[ $what == shell ]]; then
        "${qemu[@]}"
        return 0
    fi
    "${qemu[@]}" &
    local pid=$! began=$SECONDS
    while kill -0 "$pid" 2>/dev/null; do
        if ! grep -q '^kelvane-up' "$out/results" && ((SECONDS - began > boot_limit)); then
            kill "$pid"
            wait "$pid" || true
            return 1
        fi
        if ((SECONDS - began > limit)); then
            kill "$pid"
            wait "$pid" || true
            return 2
        fi
        sleep 0.2
    done
    wait "$pid" || true
    grep -q '^kelvane-up' "$out/results" || return 1
}

# KVM where it boots: a probe that only comes up and powers off, its verdict
# kept for this kernel, this QEMU and this host kernel. Else TCG.
choose_accelerator() {
    accel=tcg
    [[ -r /dev/kvm && -w /dev/kvm ]] || {
        note "no access to /dev/kvm: TCG"
        return 0
    }
    local qemu_version verdict
    qemu_version=$(qemu-system-x86_64 --version | head -n 1 | tr -dc '0-9.')
    verdict=$cache/kvm-$kernel_version-$qemu_version-$(uname -r)
    if [[ ! -f $verdict ]]; then
        local saved=$boot_limit
        boot_limit=10
        if boot kvm probe 30; then echo kvm >"$verdict"; else echo tcg >"$verdict"; fi
        boot_limit=$saved
    fi
    accel=$(cat "$verdict")
    note "KVM probe: $accel"
}

build_programs
fetch_kernel
build_initramfs
out=$cache/run
mkdir -p "$out"
if [[ $run == shell ]]; then
    echo "Booting $kernel_package (TCG) with a shell; poweroff -f ends it."
    boot tcg shell 0
    exit 0
fi
choose_accelerator
note "booting $kernel_package ($accel) to run the ${run}"
set +e
boot "$accel" "$run" "$run_limit"
booted=$?
set -e
if ((booted != 0)); then
    if ((booted == 1)); then
        echo "kernel: the machine did not come up within $boot_limit s; its console:" >&2
    else
        echo "kernel: the machine did not end within $run_limit s; its console:" >&2
    fi
    tail -n 60 "$out/console.log" >&2
    exit 1
fi
note "the machine ran and powered off"
if [[ $run == bench ]]; then
    sed -n 's/^kelvane-bench //p' "$out/results"
    exit 0
fi
"$root/tests/kernel/check.sh" "$out/results" "$build" || {
    echo "kernel: the cases' results are above; the machine's console is $out/console.log" >&2
    exit 1
}
note "done"
