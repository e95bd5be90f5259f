# shellcheck shell=bash
# The Debian 12 packages that building and testing Kelvane needs, and a
# function that installs the missing ones. Sourced by the other scripts.

KELVANE_PACKAGES=(
    build-essential
    cmake
    pkg-config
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
    xvfb
    xdotool
    # logind's mock on a private system bus, for the sleep inhibitor's tests
    python3-dbusmock
    dbus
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
)

# kelvane_missing_packages PACKAGE...: those not installed, one a line.
kelvane_missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}

# kelvane_install PACKAGE...: installs those missing (as root); does nothing
# when all are there.
kelvane_install() {
    local missing
    mapfile -t missing < <(kelvane_missing_packages "$@")
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    if ((EUID != 0)); then
        echo "missing packages: ${missing[*]}" >&2
        echo "run this script as root (sudo), or install them: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# Everything that building and testing needs.
kelvane_install_deps() {
    kelvane_install "${KELVANE_PACKAGES[@]}"
}
