#!/usr/bin/env bash
# The files made from the configuration's USB IDs (resources/DeviceIds.cmake):
# the IDs as the updater reads them, in udev's and the modalias's spelling,
# and a clear failure for a configuration the updater would not find a device
# with.
# Usage: device_ids_test.sh CMAKE DEVICE_IDS_SCRIPT UDEV_RULE_TEMPLATE
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

cmake=$1
script=$2
rule_template=$3

# fill CONFIG_TEXT: runs the script on a configuration with that text and the
# udev rule's template plus a line of the capital forms; leaves the output in
# $work/out and what CMake said in $work/err.
fill() {
    printf '<UpdaterInfo version="1">%s</UpdaterInfo>\n' "$1" >"$work/config.xml"
    { cat "$rule_template"; echo 'upper @VID_UPPER@ @PID_UPPER@'; } >"$work/template"
    rm -f "$work/out"
    "$cmake" -DCONFIG="$work/config.xml" -DTEMPLATE="$work/template" -DOUTPUT="$work/out" \
        -P "$script" 2>"$work/err"
}

# config | udev's vendor and product | modalias's
while IFS='|' read -r config udev upper; do
    if ! fill "$config"; then
        fail "$config: $(cat "$work/err")"
        continue
    fi
    vid=${udev%:*} pid=${udev#*:}
    grep -q "ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\", TAG+=\"uaccess\"" "$work/out" ||
        fail "$config: not $udev in: $(grep -v '^#' "$work/out")"
    grep -q "ATTR{idVendor}==\"$vid\", ATTR{idProduct}==\"$pid\", TEST==\"power/control\", ATTR{power/control}=\"on\"" "$work/out" ||
        fail "$config: autosuspend is not off for $udev in: $(grep -v '^#' "$work/out")"
    grep -qx "upper $upper" "$work/out" || fail "$config: not '$upper' in: $(tail -n 1 "$work/out")"
done <<'CASES'
<vid>0x1209</vid><pid>0x0001</pid>|1209:0001|1209 0001
<pid>0xF00D</pid> <deviceName>x</deviceName> <vid>0x04d8</vid>|04d8:f00d|04D8 F00D
<vid>0x1</vid><pid>0x0</pid>|0001:0000|0001 0000
<vid>0x00001209</vid><pid>0x0001</pid>|1209:0001|1209 0001
<vid>0x1209 trailing</vid><pid>0x0001</pid>|1209:0001|1209 0001
CASES

# config | what the failure names
while IFS='|' read -r config named; do
    if fill "$config"; then
        fail "$config: accepted, wrote: $(grep -v '^#' "$work/out")"
    elif ! grep -q -- "$named" "$work/err"; then
        fail "$config: the failure does not name $named: $(cat "$work/err")"
    fi
done <<'CASES'
<pid>0x0001</pid>|<vid>
<vid>1209</vid><pid>0x0001</pid>|<vid>
<vid>0X1209</vid><pid>0x0001</pid>|<vid>
<vid> 0x1209</vid><pid>0x0001</pid>|<vid>
<vid>0x1209</vid><vid>0x04d8</vid><pid>0x0001</pid>|<vid>
<vid>0x1209</vid><pid>0x10000</pid>|at most four
CASES

conclude "device IDs: all checks passed"
