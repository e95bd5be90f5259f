#!/usr/bin/env bash
# The Windows release as its publisher and a user meet it, from the two
# Windows builds (build-windows/ and build-windows-i686/, or those that
# KELVANE_WINDOWS_BUILD_X64 and KELVANE_WINDOWS_BUILD_X86 name):
#   1. unsigned: scripts/package-windows.sh says the programs are unsigned;
#      the four archives and SHA256SUMS, which sha256sum -c accepts; each
#      archive's files; the programs stripped, naming their debug files,
#      which carry the debug information; README.txt for this version with
#      Windows line ends; each kelvane-cli.exe answers --version under wine;
#   2. signed with a throw-away certificate made here: osslsigncode verify
#      accepts every program against that certificate, and refuses one
#      changed by a byte; signing again elsewhere, later, gives the same
#      archives byte for byte.
# Usage: scripts/package-windows-test.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
kelvane_install_deps
# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"

step() {
    echo "=== Windows release test: $* ($SECONDS s)"
}

version="$(sed -n 's/^project(Kelvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
archives=()
for arch in x64 x86; do
    archives+=("kelvane-$version-windows-$arch.zip" "kelvane-$version-windows-$arch-debug.zip")
done

# check_release DIR: the archives in DIR, their files and programs.
check_release() {
    local out=$1
    [[ $(cd "$out" && find . -type f -printf '%P\n' | LC_ALL=C sort) == \
        "$(printf '%s\n' "${archives[@]}" SHA256SUMS | LC_ALL=C sort)" ]] ||
        fail "the release holds $(ls "$out")"
    (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
    [[ $(cut -d' ' -f3 "$out/SHA256SUMS" | LC_ALL=C sort) == \
        "$(printf '%s\n' "${archives[@]}" | LC_ALL=C sort)" ]] ||
        fail "SHA256SUMS covers $(cut -d' ' -f3 "$out/SHA256SUMS" | tr '\n' ' ')"
    local arch triple
    for arch in x64 x86; do
        triple=x86_64-w64-mingw32
        [[ $arch == x64 ]] || triple=i686-w64-mingw32
        local name="kelvane-$version-windows-$arch" files
        files="$(unzip -Z1 "$out/$name.zip" | LC_ALL=C sort)"
        [[ $files == "$(printf "$name/%s\n" LICENCE.txt README.txt THIRD-PARTY.txt \
            kelvane-cli.exe kelvane-updater.exe | LC_ALL=C sort)" ]] ||
            fail "$name.zip holds: $files"
        [[ $(unzip -Z1 "$out/$name-debug.zip" | LC_ALL=C sort) == \
            "$(printf "$name-debug/%s\n" kelvane-cli.exe.debug kelvane-updater.exe.debug)" ]] ||
            fail "$name-debug.zip holds: $(unzip -Z1 "$out/$name-debug.zip")"
        rm -rf "${work:?}/$arch"
        mkdir -p "$work/$arch"
        unzip -q "$out/$name.zip" -d "$work/$arch"
        unzip -q "$out/$name-debug.zip" -d "$work/$arch"
        local program
        for program in kelvane-updater.exe kelvane-cli.exe; do
            local exe="$work/$arch/$name/$program" debug="$work/$arch/$name-debug/$program.debug"
            "$triple-objdump" -h "$exe" >"$work/sections"
            ! grep -q ' \.debug_' "$work/sections" || fail "$arch $program still has debug information"
            grep -q ' \.gnu_debuglink ' "$work/sections" || fail "$arch $program names no debug file"
            "$triple-objcopy" --dump-section .gnu_debuglink="$work/link" "$exe" "$work/unused" || true
            [[ $(tr -d '\0' <"$work/link" | head -c ${#program}) == "$program" ]] ||
                fail "$arch $program names another debug file"
            "$triple-objdump" -h "$debug" | grep -q ' \.debug_info ' ||
                fail "$arch $program.debug has no debug information"
        done
        local readme="$work/$arch/$name/README.txt"
        grep -q "^Kelvane $version for Windows ($arch)" "$readme" || fail "$arch README.txt: $(head -n 1 "$readme")"
        ! grep -q '@[A-Z_]*@' "$readme" || fail "$arch README.txt keeps a placeholder"
        [[ $(grep -c $'\r$' "$readme") == $(wc -l <"$readme") ]] ||
            fail "$arch README.txt has lines without CRLF"
        local answer status=0
        wine "$work/$arch/$name/kelvane-cli.exe" --version >"$work/version.out" 2>"$work/version.err" ||
            status=$?
        answer="$(tr -d '\r' <"$work/version.out")"
        [[ $status == 0 && $answer == "kelvane-cli $version" ]] ||
            fail "$arch kelvane-cli.exe --version exited with $status and said: $answer $(cat "$work/version.err")"
    done
}

# The programs run in the x64 build's test prefix, made or checked as the
# tests make and check it.
export WINEPREFIX="${KELVANE_WINDOWS_BUILD_X64:-$root/build-windows}/wineprefix"
# shellcheck source=tests/support/wine.sh
source "$root/tests/support/wine.sh"
wine_make_prefix
step "unsigned"
"$root/scripts/package-windows.sh" "$work/unsigned" >"$work/unsigned.log" 2>&1 ||
    { cat "$work/unsigned.log"; fail "packing failed"; conclude; }
grep -q "the programs are not signed" "$work/unsigned.log" || fail "the unsigned release does not say so"
check_release "$work/unsigned"

step "signed with a throw-away certificate"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Kelvane release test" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >"$work/openssl.log" 2>&1 ||
    { cat "$work/openssl.log"; fail "openssl could not make the throw-away certificate"; conclude; }
for out in signed signed-again; do
    KELVANE_SIGN_CERT="$work/cert.pem" KELVANE_SIGN_KEY="$work/key.pem" \
        "$root/scripts/package-windows.sh" "$work/$out" >"$work/$out.log" 2>&1 ||
        { cat "$work/$out.log"; fail "signing failed"; conclude; }
    # Later, so that a clock in the signature would show.
    [[ $out == signed-again ]] || sleep 2
done
! grep -q "not signed" "$work/signed.log" || fail "the signed release says it is unsigned"
check_release "$work/signed"
for arch in x64 x86; do
    for program in kelvane-updater.exe kelvane-cli.exe; do
        exe="$work/$arch/kelvane-$version-windows-$arch/$program"
        osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify.log" 2>&1 ||
            fail "$arch $program: $(cat "$work/verify.log")"
        cp "$exe" "$work/changed.exe"
        # A byte in the middle of the code, its bits inverted.
        at=$(($(stat -c %s "$work/changed.exe") / 3))
        byte=$(od -An -tu1 -j "$at" -N1 "$work/changed.exe")
        printf %b "\\$(printf %03o $((255 - byte)))" |
            dd of="$work/changed.exe" bs=1 seek="$at" conv=notrunc status=none
        ! osslsigncode verify -CAfile "$work/cert.pem" -in "$work/changed.exe" >/dev/null 2>&1 ||
            fail "$arch $program changed by a byte still verifies"
    done
done
cmp -s "$work/signed/SHA256SUMS" "$work/signed-again/SHA256SUMS" ||
    fail "signing again gave other archives: $(diff "$work/signed/SHA256SUMS" "$work/signed-again/SHA256SUMS")"

conclude "the Windows release passed: archives, checksums, stripped programs, signatures"
