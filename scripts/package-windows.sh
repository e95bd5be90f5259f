#!/usr/bin/env bash
# Makes the Windows release from the two Windows builds (scripts/build-windows.sh):
#   kelvane-VERSION-windows-x64.zip, kelvane-VERSION-windows-x86.zip
#       a folder of that name with kelvane-updater.exe and kelvane-cli.exe
#       (stripped, and signed when a certificate is given), README.txt,
#       LICENCE.txt and THIRD-PARTY.txt;
#   kelvane-VERSION-windows-x64-debug.zip, kelvane-VERSION-windows-x86-debug.zip
#       the programs' debug information (kelvane-updater.exe.debug, ...),
#       which the stripped programs name (.gnu_debuglink) for debuggers;
#   SHA256SUMS over the four archives.
# The same programs and the same SOURCE_DATE_EPOCH give the same archives,
# byte for byte (and, signed with the same key, the same signed ones).
# Usage: scripts/package-windows.sh [OUT_DIR]   (default build-windows-release/)
# Environment:
#   KELVANE_WINDOWS_BUILD_X64, KELVANE_WINDOWS_BUILD_X86: the builds to pack
#       (default build-windows/ and build-windows-i686/); their programs are
#       brought up to date first.
#   KELVANE_SIGN_CERT, KELVANE_SIGN_KEY: a code-signing certificate (with its
#       chain, PEM or DER) and its private key; both given, the programs are
#       signed with osslsigncode (SHA-256), else the archives are unsigned.
#   KELVANE_SIGN_PASSWORD_FILE: a file holding the key's password, if it has one.
#   KELVANE_SIGN_TIMESTAMP_URL: an RFC 3161 time-stamping service, so that the
#       signature outlives the certificate (needs the network).
#   SOURCE_DATE_EPOCH: the archives' file times; default the date of the
#       release in resources/debian/changelog.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-windows-release}")"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps
signing=
if [[ -n ${KELVANE_SIGN_CERT:-} || -n ${KELVANE_SIGN_KEY:-} ]]; then
    if [[ ! -f ${KELVANE_SIGN_CERT:-} || ! -f ${KELVANE_SIGN_KEY:-} ]]; then
        echo "signing needs both KELVANE_SIGN_CERT and KELVANE_SIGN_KEY, each an existing file" >&2
        exit 1
    fi
    signing=1
fi

export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$root/resources/debian/changelog" -STimestamp)}"
# zip keeps local times: UTC, so that the archive is the same in every time zone.
export TZ=UTC
contact="$(sed -n 's/^Upstream-Contact: //p' "$root/resources/debian/copyright")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# text_file IN OUT: a text for Windows' own editors, with CRLF line ends.
text_file() {
    sed 's/\r$//; s/$/\r/' "$1" >"$2"
}

# pack ARCH TRIPLE BUILD_DIR: the program and debug archives of one build.
pack() {
    local arch=$1 triple=$2 build
    build="$(realpath "$3")"
    local version
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
    if [[ -z $version ]]; then
        echo "$build is no configured build: make it with scripts/build-windows.sh" >&2
        exit 1
    fi
    [[ -z ${release_version:-} || $release_version == "$version" ]] || {
        echo "the builds are of different versions: $release_version and $version" >&2
        exit 1
    }
    release_version=$version
    cmake --build "$build" --target kelvane-updater kelvane-cli >/dev/null

    local name="kelvane-$version-windows-$arch"
    local dir="$work/$name" debug="$work/$name-debug"
    mkdir -p "$dir" "$debug"
    local program
    for program in "$build/src/win32/kelvane-updater.exe" "$build/src/cli/kelvane-cli.exe"; do
        local base
        base="$(basename "$program")"
        # A program of the wrong architecture in the build would be packed
        # under the other one's name.
        local format
        format="$("$triple-objdump" -f "$program" | sed -n 's/.*file format //p')"
        case $arch:$format in
        x64:pei-x86-64 | x86:pei-i386) ;;
        *)
            echo "$program is $format, not a $arch program" >&2
            exit 1
            ;;
        esac
        "$triple-objcopy" --only-keep-debug "$program" "$debug/$base.debug"
        # The link names the debug file and holds its checksum.
        (cd "$debug" && "$triple-objcopy" --strip-all --add-gnu-debuglink="$base.debug" \
            "$program" "$dir/$base")
        if [[ -n $signing ]]; then
            sign "$dir/$base"
        fi
    done

    local runs_on signed
    if [[ $arch == x64 ]]; then
        runs_on="64-bit Windows 7 and later (7, 8.1, 10, 11)"
    else
        runs_on="32-bit and 64-bit Windows 7 and later (7, 8.1, 10; 11 is 64-bit only)"
    fi
    if [[ -n $signing ]]; then
        signed="Both programs are signed: their Properties show the signer under Digital Signatures."
    else
        signed="The programs are not signed: Windows may warn before their first start."
    fi
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@RUNS_ON@/$runs_on/" \
        -e "s/@WINDOWS@/Windows ($arch)/" -e "s/@SIGNED@/$signed/" -e "s/@CONTACT@/$contact/" \
        "$root/resources/win32/README.txt.in" >"$work/README.txt"
    text_file "$work/README.txt" "$dir/README.txt"
    text_file "$root/resources/debian/copyright" "$dir/LICENCE.txt"
    {
        echo "The programs are built with these libraries, linked into them."
        echo
        echo "libxml2 (Debian's source package, as built by scripts/build-windows.sh)"
        echo "======================================================================="
        cat "$build/libxml2/share/doc/libxml2/copyright"
        echo
        echo "The mingw-w64 run-time: its C run-time start-up code and winpthreads"
        echo "======================================================================"
        cat /usr/share/doc/mingw-w64-common/copyright
        echo
        echo "GCC's run-time libraries (libstdc++, libgcc)"
        echo "============================================"
        echo "GPL 3 with the GCC Runtime Library Exception, which allows them to be"
        echo "linked into programs under any licence without notice."
    } >"$work/THIRD-PARTY.txt"
    text_file "$work/THIRD-PARTY.txt" "$dir/THIRD-PARTY.txt"

    archive "$name" "$dir"
    archive "$name-debug" "$debug"
}

# sign PROGRAM: signs it in place. The signing time is SOURCE_DATE_EPOCH, so
# that the signature is the same at each signing with the same key.
sign() {
    local options=(-certs "$KELVANE_SIGN_CERT" -key "$KELVANE_SIGN_KEY" -h sha256
        -n "Kelvane firmware updater" -time "$SOURCE_DATE_EPOCH")
    if [[ -n ${KELVANE_SIGN_PASSWORD_FILE:-} ]]; then
        options+=(-readpass "$KELVANE_SIGN_PASSWORD_FILE")
    fi
    if [[ -n ${KELVANE_SIGN_TIMESTAMP_URL:-} ]]; then
        options+=(-ts "$KELVANE_SIGN_TIMESTAMP_URL")
    fi
    osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed" >"$work/sign.log" 2>&1 || {
        cat "$work/sign.log" >&2
        echo "osslsigncode could not sign $1" >&2
        exit 1
    }
    mv "$1.signed" "$1"
}

# archive NAME DIR: OUT/NAME.zip of DIR as the folder NAME, the same bytes
# for the same files: names in order, one time and mode for all, no extra
# fields (owners, precise times).
archive() {
    local name=$1 dir=$2
    [[ $(basename "$dir") == "$name" ]] || { echo "archive: $dir is not named $name" >&2; exit 1; }
    chmod 644 "$dir"/*
    touch -h -d "@$SOURCE_DATE_EPOCH" "$dir" "$dir"/*
    (cd "$(dirname "$dir")" && find "$name" -type f | LC_ALL=C sort |
        zip -X -D -9 -q "$out/$name.zip" -@)
}

pack x64 x86_64-w64-mingw32 "${KELVANE_WINDOWS_BUILD_X64:-$root/build-windows}"
pack x86 i686-w64-mingw32 "${KELVANE_WINDOWS_BUILD_X86:-$root/build-windows-i686}"
(cd "$out" && sha256sum -- *.zip >SHA256SUMS)
if [[ -z $signing ]]; then
    echo "the programs are not signed: give KELVANE_SIGN_CERT and KELVANE_SIGN_KEY to sign them"
fi
echo "=== $out:"
(cd "$out" && ls -l -- *.zip SHA256SUMS)
