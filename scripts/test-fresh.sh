#!/usr/bin/env bash
# The test command on a fresh Debian 12 machine, for a maintainer: makes a
# new Debian 12 root with debootstrap (minbase, plus git and
# ca-certificates), clones this tree's HEAD into it, and runs the README's
# test command there as root, with /sys, /dev and /dev/pts bound from this
# machine, a /proc of its own and tmpfs on /tmp and /dev/shm, in a mount and
# PID namespace of its own: when it ends nothing of it stays mounted or
# running. The root gets this machine's apt settings and its Debian entries
# (binary only), as a new machine of the same kind has, and no service
# starts in it (policy-rc.d), as in any chroot. Slow: every package is
# installed anew, then every stage runs.
# Usage: scripts/test-fresh.sh [--keep] [--reuse] [--root DIR] [-- COMMAND...]
#   --root DIR   where the root is made (default build-fresh/root, made anew)
#   --keep       leave the root there afterwards, for a look or --reuse
#   --reuse      run in the root that --keep left, as it is (no longer fresh)
#   COMMAND      what runs in the clone instead of scripts/test.sh, e.g.
#                scripts/test.sh --stage native
# Environment: KELVANE_FRESH_MIRROR, the Debian mirror for debootstrap
# (default: the first Debian entry of this machine's apt sources).
# The log is build-fresh/test.log; the exit status is the command's.
set -euo pipefail

root_of_tree="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: scripts/test-fresh.sh [--keep] [--reuse] [--root DIR] [-- COMMAND...]"
fresh="$root_of_tree/build-fresh"
target="$fresh/root"
keep=
reuse=
command=(scripts/test.sh)
while (($# > 0)); do
    case $1 in
    --keep) keep=1 ;;
    --reuse) reuse=1 keep=1 ;;
    --root)
        [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 64; }
        target="$(realpath -m "$2")"
        shift
        ;;
    --)
        shift
        (($# > 0)) || { echo "$usage" >&2; exit 64; }
        command=("$@")
        break
        ;;
    *) echo "$usage" >&2; exit 64 ;;
    esac
    shift
done
if ((EUID != 0)); then
    echo "scripts/test-fresh.sh makes a root with debootstrap and mounts in it: run it as root" >&2
    exit 1
fi
# shellcheck source=scripts/deps.sh
source "$root_of_tree/scripts/deps.sh"
if [[ -n $(kelvane_missing_packages debootstrap) ]]; then
    echo "installing debootstrap"
    flock "$kelvane_apt_lock" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends debootstrap
fi
mkdir -p "$fresh"
log="$fresh/test.log"
exec > >(tee "$log") 2>&1

# The Debian entries of this machine's apt sources, binary only (deb822).
debian_sources() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -e $file ]] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /(^|\n)URIs:[^\n]*debian/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb"); sub(/^\n/, ""); print }' "$file"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*debian[^ ]*\) \([^ ]*\) \(.*\)/\2 \3 \4/p' \
            /etc/apt/sources.list | while read -r uri suite components; do
            printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$components"
        done
    fi
}

# The mirror of the first entry for bookworm itself.
mirror="${KELVANE_FRESH_MIRROR:-$(debian_sources | awk 'BEGIN { RS = "" }
    /\nSuites:[^\n]*bookworm([ \n]|$)/ { if (match($0, /URIs: *[^ \n]+/)) {
        print substr($0, RSTART + 6, RLENGTH - 6); exit } }' | tr -d ' ')}"
mirror="${mirror:-http://deb.debian.org/debian}"

make_root() {
    rm -rf "$target"
    mkdir -p "$target"
    echo "=== debootstrap bookworm into $target from $mirror ($(date -u +%T))"
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$target" "$mirror"
    debian_sources >"$target/etc/apt/sources.list.d/debian.sources"
    rm -f "$target/etc/apt/sources.list"
    cp -n /etc/apt/apt.conf.d/* "$target/etc/apt/apt.conf.d/"
    printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
    chmod 755 "$target/usr/sbin/policy-rc.d"
    echo "=== the clone of $(git -C "$root_of_tree" rev-parse --short HEAD) (uncommitted changes are not in it)"
    git clone -q "$root_of_tree" "$target/root/kelvane"
}

if [[ -n $reuse ]]; then
    [[ -d $target/root/kelvane ]] || { echo "no root to reuse in $target: make one with --keep" >&2; exit 1; }
else
    make_root
fi

# In a mount and PID namespace of its own: the mounts go with it, and so does
# every process the command leaves behind (wineserver, Xvfb).
echo "=== in $target: ${command[*]} ($(date -u +%T)); the log: $log"
status=0
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --pid --fork --propagation private -- bash -euc '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount -t tmpfs tmpfs "$root/tmp"
    chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" CI=true \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/kelvane && exec \"\$@\"" command "$@"
' fresh "$target" "${command[@]}" </dev/null || status=$?
echo "=== done with exit status $status ($(date -u +%T))"
if [[ -z $keep ]]; then
    rm -rf "$target"
fi
exit "$status"
