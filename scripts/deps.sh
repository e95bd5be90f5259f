#!/usr/bin/env bash
# The Debian 12 packages that building, running and testing Kelvane need, and
# the machine's set-up they need (the i386 architecture for 32-bit wine, a
# deb-src entry for libxml2's source). Sourced by the other scripts, which
# call kelvane_install_deps first; run as a script (as root), it installs
# what is missing and changes nothing else.
# Usage: scripts/deps.sh   (as root; the other scripts run it through sudo
#        when they are not root and sudo is there)
#
# Nothing is upgraded without a word: when installing the missing packages
# would upgrade installed ones (32-bit packages must have the very version of
# their 64-bit twins, so adding wine32 can upgrade libc6 and others), the
# list is shown first, and asked about when there is a terminal to ask.

KELVANE_PACKAGES=(
    build-essential
    cmake
    # the second configuration's build takes the native build's objects
    ccache
    pkg-config
    git
    libgtest-dev
    libgmock-dev
    googletest
    libbenchmark-dev
    libxml2-dev
    libudev-dev
    libsystemd-dev
    libcli11-dev
    nlohmann-json3-dev
    qt6-base-dev
    qt6-qpa-plugins
    libumockdev-dev
    umockdev
    # private X servers for the windows' tests; xvfb-run needs xauth;
    # ImageMagick takes screenshots (README, scripts/screenshot-windows.sh)
    xvfb
    xauth
    xdotool
    imagemagick
    # logind's mock on a private system bus, for the sleep inhibitor's tests,
    # and the desktop's notification service on a private session bus
    python3-dbusmock
    dbus
    # the accessibility bus and an AT-SPI client, for the window's
    # screen-reader test
    at-spi2-core
    python3-pyatspi
    # the lint stage
    clang-format
    clang-tidy
    shellcheck
    # the udev rule's directory (udev.pc)
    udev
    # the Debian packages: CPack's dependency list (dpkg-shlibdeps, file), the
    # build flags (dpkg-buildflags), and the package test's checks
    dpkg-dev
    file
    lintian
    desktop-file-utils
    appstream
    man-db
    # the kernel stage's virtual machine (its kernel is downloaded with
    # apt-get download by scripts/kernel-test.sh)
    qemu-system-x86
    busybox-static
    # the fuzz targets: clang with libFuzzer's runtime, and the symbolizer
    clang
    libclang-rt-14-dev
    llvm
    # the Windows programs: mingw-w64 for both architectures; wine to test
    # them, 32-bit wine (from the i386 architecture) for the 32-bit ones, and
    # wine's own fonts, which the tests' prefix draws with
    g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-posix
    binutils-mingw-w64-i686
    wine
    wine64
    wine32:i386
    fonts-wine
    # the Windows release: its archives, checksums and signatures
    zip
    unzip
    openssl
    osslsigncode
)

kelvane_apt_lock=/tmp/kelvane-apt.lock
kelvane_deps_script="$(realpath "${BASH_SOURCE[0]}")"

# kelvane_missing_packages PACKAGE...: those not installed, one a line. A
# name without an architecture means the machine's own (or "all").
kelvane_missing_packages() {
    local native package status
    native="$(dpkg --print-architecture)"
    declare -A installed=()
    while read -r package status; do
        [[ $status == installed ]] && installed[$package]=1
    done < <(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n')
    for package in "$@"; do
        if [[ $package == *:* ]]; then
            [[ -n ${installed[$package]:-} ]] || echo "$package"
        elif [[ -z ${installed[$package:$native]:-} && -z ${installed[$package:all]:-} ]]; then
            echo "$package"
        fi
    done
}

# The foreign architectures that the packages name and dpkg does not know yet.
kelvane_missing_architectures() {
    local known
    known=" $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | tr '\n' ' ') "
    printf '%s\n' "$@" | sed -n 's/^[^:]*://p' | sort -u | while read -r arch; do
        [[ $known == *" $arch "* ]] || echo "$arch"
    done
}

# Whether apt has a deb-src entry (apt-get source libxml2 needs one).
kelvane_has_source_entries() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}

# Adds deb-src entries for the Debian suites the machine installs from,
# derived from its Debian binary entries (other repositories may publish no
# sources, which would fail apt-get update).
kelvane_add_source_entries() {
    local list=/etc/apt/sources.list.d/kelvane-deb-src.sources entries file
    echo "adding deb-src entries for Debian's suites in $list (for apt-get source libxml2)"
    entries="$(mktemp)"
    {
        for file in /etc/apt/sources.list.d/*.sources; do
            [[ -e $file && $file != "$list" ]] || continue
            awk 'BEGIN { RS = ""; ORS = "\n\n" } /\nURIs:[^\n]*debian/ || /^URIs:[^\n]*debian/ {
                     sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
        done
        if [[ -f /etc/apt/sources.list ]]; then
            sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*debian[^ ]*\) \(.*\)/\2 \3/p' \
                /etc/apt/sources.list | while read -r uri suite components; do
                printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' \
                    "$uri" "$suite" "$components"
            done
        fi
    } >"$entries"
    if [[ ! -s $entries ]]; then
        rm -f "$entries"
        echo "no Debian entry in apt's sources to derive a deb-src entry from: add one for" \
            "Debian 12 (Types: deb-src) to /etc/apt/sources.list.d/" >&2
        return 1
    fi
    install -m 644 "$entries" "$list"
    rm -f "$entries"
}

# Installs what is missing, as root: the architectures, the deb-src entry,
# then the packages, after showing what they would upgrade.
kelvane_install_as_root() {
    local missing arches arch lock
    mapfile -t missing < <(kelvane_missing_packages "${KELVANE_PACKAGES[@]}")
    mapfile -t arches < <(kelvane_missing_architectures "${KELVANE_PACKAGES[@]}")
    exec {lock}>"$kelvane_apt_lock"
    flock "$lock"
    for arch in "${arches[@]}"; do
        echo "adding the $arch architecture to dpkg, for $(printf '%s\n' "${missing[@]}" |
            grep ":$arch$" | tr '\n' ' ')"
        dpkg --add-architecture "$arch"
    done
    kelvane_has_source_entries || kelvane_add_source_entries
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    if ((${#missing[@]} > 0)); then
        kelvane_show_upgrades "${missing[@]}"
        echo "installing: ${missing[*]}"
        apt-get install -y --no-install-recommends "${missing[@]}"
    fi
    exec {lock}>&-
}

# kelvane_show_upgrades PACKAGE...: says which installed packages installing
# these would upgrade, and asks on a terminal whether to go on.
kelvane_show_upgrades() {
    local plan upgrades
    plan="$(apt-get install -s --no-install-recommends "$@")" || {
        echo "$plan"
        echo "apt-get cannot install: $*" >&2
        return 1
    }
    # "Inst libc6 [2.36-9+deb12u4] (2.36-9+deb12u10 ...)": an upgrade.
    upgrades="$(sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\).*/  \1 \2 -> \3/p' <<<"$plan")"
    [[ -n $upgrades ]] || return 0
    echo "installing the missing packages also UPGRADES $(wc -l <<<"$upgrades") installed" \
        "package(s), since apt needs their newer versions (a package of the i386" \
        "architecture needs the same version of its amd64 twin, libc6 for one):"
    echo "$upgrades"
    if [[ -t 0 ]]; then
        local answer
        read -r -p "Go on? [Y/n] " answer
        [[ -z $answer || $answer == [Yy]* ]] || { echo "nothing installed" >&2; return 1; }
    fi
}

# kelvane_as_root COMMAND...: runs it as root: itself when root, else
# through sudo where there is one.
kelvane_as_root() {
    if ((EUID == 0)); then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "this needs root, and there is no sudo: $*" >&2
        echo "run the script as root, or install sudo (as root: apt-get install sudo)" >&2
        return 1
    fi
}

# Everything that building and testing needs; nothing happens when all is
# there. Not root, it runs this script as root through sudo.
kelvane_install_deps() {
    local missing arches
    mapfile -t missing < <(kelvane_missing_packages "${KELVANE_PACKAGES[@]}")
    mapfile -t arches < <(kelvane_missing_architectures "${KELVANE_PACKAGES[@]}")
    if ((${#missing[@]} == 0 && ${#arches[@]} == 0)) && kelvane_has_source_entries; then
        return 0
    fi
    if ((EUID == 0)); then
        kelvane_install_as_root
    elif command -v sudo >/dev/null; then
        echo "installing what is missing as root, with sudo: ${missing[*]}" \
            "${arches[*]/#/architecture }"
        sudo "$BASH" "$kelvane_deps_script"
    else
        echo "missing: ${missing[*]} ${arches[*]/#/architecture }" >&2
        echo "install them as root: su -c '$kelvane_deps_script' (or run this script as root)" >&2
        return 1
    fi
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    set -euo pipefail
    if ((EUID != 0)); then
        echo "scripts/deps.sh installs packages: run it as root (sudo scripts/deps.sh)" >&2
        exit 1
    fi
    kelvane_install_as_root
fi
