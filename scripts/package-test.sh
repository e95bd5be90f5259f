#!/usr/bin/env bash
# The Debian packages as a user meets them: builds kelvane and kelvane-sim
# (scripts/package.sh), checks them with lintian (errors fail), installs them
# with apt-get, runs the installed programs (a whole update on the virtual
# device, --version), checks the installed udev rule, desktop entry, AppStream
# metadata and man pages, then purges both packages and checks that nothing
# of them is left. Installs and removes system packages: apt-get runs as root
# (through sudo when the script is not root).
# Usage: scripts/package-test.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
packages=(kelvane kelvane-sim)
work=$(mktemp -d)
failures=0

step() {
    echo "=== package test: $* ($SECONDS s)"
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}

purge() {
    local package present=()
    for package in "${packages[@]}"; do
        if dpkg-query -W "$package" >/dev/null 2>&1; then
            present+=("$package")
        fi
    done
    if ((${#present[@]} > 0)); then
        apt_get purge -y "${present[@]}"
    fi
}

# apt-get as root, one at a time with the machine's other users of this lock.
apt_get() {
    kelvane_as_root env DEBIAN_FRONTEND=noninteractive flock "$kelvane_apt_lock" apt-get "$@"
}

cleanup() {
    purge >/dev/null || echo "could not purge ${packages[*]}: remove them with apt-get purge" >&2
    rm -rf "$work"
}
trap cleanup EXIT

step "build the packages"
build="$root/build-pkg"
list=$(KELVANE_PACKAGE_DIR="$build" "$root/scripts/package.sh" -DKELVANE_WERROR=ON)
mapfile -t debs <<<"$list"
printf '%s\n' "${debs[@]}"
((${#debs[@]} == 2)) || { echo "expected two packages, got: ${debs[*]}" >&2; exit 1; }
version=$(dpkg-deb -f "${debs[0]}" Version)

# One package test at a time on a machine: another would purge these
# packages under this one's checks.
exec {package_lock}>>/tmp/kelvane-package-test.lock
flock "$package_lock"

step "lintian"
# Errors fail; warnings are shown for the record.
lintian --fail-on error "${debs[@]}" || fail "lintian reports errors"

step "install with apt-get"
for package in "${packages[@]}"; do
    if dpkg-query -W "$package" >/dev/null 2>&1; then
        echo "$package is on this machine (left by an earlier run?): purging it first"
    fi
done
purge
apt_get install -y --no-install-recommends "${debs[@]}"
for package in "${packages[@]}"; do
    installed "$package" || fail "$package is not installed"
    [[ $(dpkg-query -W -f='${Version}' "$package") == "$version" ]] || fail "$package: version"
done
dpkg -L "${packages[@]}" | sort -u >"$work/files"

step "run the installed programs"
for program in kelvane-cli kelvane-updater kelvane-sim; do
    [[ $(command -v "$program") == "/usr/bin/$program" ]] ||
        fail "$program is not /usr/bin/$program but $(command -v "$program")"
    # No display: --version must not need one.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "/usr/bin/$program" --version 2>&1) ||
        fail "$program --version failed: $out"
    [[ $out == "$program $version" ]] || fail "$program --version printed '$out', not '$program $version'"
done
(cd "$work" && /usr/bin/kelvane-sim --flash-out "$work/flash.bin" -- kelvane-cli update \
    >"$work/update.log" 2>&1) || fail "kelvane-sim -- kelvane-cli update: $(tail -n 5 "$work/update.log")"
cmp -s "$work/flash.bin" "$build/resources/firmware.bin" ||
    fail "after the installed update, the virtual device's flash is not the firmware image"
tail -n 2 "$work/update.log"

step "the udev rule"
udev_rules="$(pkg-config --variable=udevdir udev)/rules.d"
# The rule sorts before udev's seat rules (73-seat-late), which act on its tag.
rule="$udev_rules/70-kelvane.rules"
if [[ ! -f $rule ]] || ! grep -qx "$rule" "$work/files"; then
    fail "kelvane did not install $rule, where udev reads rules; it has: $(grep -F udev "$work/files")"
else
    # The build made it for the configured IDs (the kelvane_device_ids test).
    cmp -s "$rule" "$build/resources/70-kelvane.rules" || fail "$rule is not the rule the build made"
    grep -q 'TAG+="uaccess"' "$rule" || fail "$rule does not tag the node for the seat's user"
    # The USB device itself, with the shipped IDs, is never autosuspended.
    grep -qx 'ACTION!="remove", SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="1209", ATTR{idProduct}=="0001", TEST=="power/control", ATTR{power/control}="on"' "$rule" ||
        fail "$rule does not keep the device from autosuspend"
    grep -v '^#' "$rule"
fi

step "desktop entry and AppStream metadata"
desktop-file-validate /usr/share/applications/kelvane-updater.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/org.kelvane.updater.metainfo.xml ||
    fail "appstreamcli validate"

step "bash completion"
# Where bash-completion loads completions from on demand.
for program in kelvane-cli kelvane-sim; do
    completion=/usr/share/bash-completion/completions/$program
    grep -qx "$completion" "$work/files" || fail "no $completion in the packages"
    if [[ -f $completion ]]; then
        bash -c "source '$completion' && complete -p $program" | grep -q -- "-F _${program//-/_}" ||
            fail "$completion does not complete $program"
    fi
done

step "man pages"
# A minimal Debian may exclude /usr/share/man from unpacking (path-exclude in
# /etc/dpkg/dpkg.cfg.d/); then the page is rendered from the package itself.
for page in kelvane-cli kelvane-updater kelvane-sim; do
    file=$(grep "/man1/$page\.1\.gz$" "$work/files" || true)
    if [[ -z $file ]]; then
        fail "no man page $page(1) in the packages"
        continue
    fi
    if [[ ! -f $file ]]; then
        excluded=$(grep -hs '^path-exclude' /etc/dpkg/dpkg.cfg.d/* ~/.dpkg.cfg | tr '\n' ' ' || true)
        echo "$file was not unpacked (dpkg's path-exclude: ${excluded:-none found}): rendering the packaged copy"
        for deb in "${debs[@]}"; do
            dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ".$file" 2>/dev/null || true
        done
        file="$work$file"
    fi
    # In a UTF-8 locale, whatever the machine's: groff draws the pages for
    # the locale's character set, and ASCII has no glyph for some of their
    # characters ("Save log…").
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" >"$work/page" 2>"$work/page.err" ||
        [[ -s $work/page.err ]] || ! grep -q "^NAME" "$work/page" ||
        ! grep -q "$page" "$work/page"; then
        fail "man -l $file: $(cat "$work/page.err")"
    else
        echo "$page(1): $(wc -l <"$work/page") lines"
    fi
done

step "purge"
purge
for package in "${packages[@]}"; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "$package is still known to dpkg after purge"
done
# What the packages held is gone; directories stay only when another package
# owns them or holds files in them.
left=0
while read -r path; do
    [[ $path == /. ]] && continue
    if [[ -d $path ]]; then
        if [[ -z $(ls -A "$path") ]] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
            fail "empty directory left: $path"
            left=$((left + 1))
        fi
    elif [[ -e $path || -L $path ]]; then
        fail "left after purge: $path"
        left=$((left + 1))
    fi
done <"$work/files"
echo "$(wc -l <"$work/files") paths checked, $left left"

if ((failures > 0)); then
    echo "package test: $failures check(s) failed ($SECONDS s)"
    exit 1
fi
echo "package test: all checks passed ($SECONDS s)"
