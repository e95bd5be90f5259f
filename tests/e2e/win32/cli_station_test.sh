#!/usr/bin/env bash
# kelvane-cli.exe station under wine against two virtual devices, beside
# kelvane-cli station on Linux: both updated at once, one that fails and one
# that is written; the same outcome for each device, the same log lines in
# each device's own log, the same exit status; the written device's flash
# holds the image. wine gives no USB location, so each device is known by its
# serial number there. With the short test configuration on both sides, whose
# device kelvane-sim serves.
# Usage: cli_station_test.sh KELVANE_SIM SHORT_CONFIG LINUX_CLI_SHORT WINDOWS_CLI_SHORT SHORT_IMAGE
#        (WINEPREFIX and KELVANE_WAIT_HID set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"
# shellcheck source=tests/support/timing_rows.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/timing_rows.sh"

sim=$1
config=$2
linux_cli=$3
windows_cli=$4
image=$5
configured_device "$config" "$image"
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
wine_test_begin
with_logind_mock || exit 1
cd "$work" || exit 1

devices=(--config "$config" --devices 2 --for 2
    --fault "data:refuse,times=always,at=$(printf '0x%x' $((data_base + 0x100)))")
station=(station --count 2 --jobs 2 --record record.jsonl --log-dir logs)
for build in linux windows; do
    mkdir "$build"
    cd "$build" || exit 1
    flashes=(--for 1 --flash-out one --for 2 --flash-out two)
    if [[ $build == linux ]]; then
        "$sim" "${devices[@]}" "${flashes[@]}" -- "$linux_cli" "${station[@]}" >out 2>err </dev/null
    else
        wine_in_sim "$sim" "$device_ids" "${devices[@]}" "${flashes[@]}" -- "$windows_cli" \
            "${station[@]}" >out 2>err </dev/null
    fi
    echo $? >status
    cd .. || exit 1
done

[[ $(cat windows/status) == 4 && $(cat linux/status) == 4 ]] ||
    fail "exit status $(cat windows/status) under wine, $(cat linux/status) on Linux, expected 4"
for build in linux windows; do
    holds_short_image "$build/one" "$image" || fail "$build: the first device's flash is not the image"
    ! holds_short_image "$build/two" "$image" || fail "$build: the failing device holds the image"
done
# turns BUILD: each record line as the serial number, outcome, versions,
# step, site code and closing line; then per device its log's lines without
# their times and the headers.
turns() {
    python3 - "$1" <<'EOF'
import json, os, sys
build = sys.argv[1]
record = [json.loads(l) for l in open(os.path.join(build, "record.jsonl"))]
for line in sorted(record, key=lambda l: l["serial"]):
    print(line["serial"], line["outcome"], line["versionBefore"], line["versionAfter"],
          line["step"], line["siteCode"], line["closingLine"])
    for text in open(os.path.join(build, line["log"].replace("\\", "/")), encoding="utf-8"):
        if not text.startswith("#"):
            print(" ", text.rstrip("\n").split(" ", 1)[1])
EOF
}
# wine names no place for the device.
turns linux | without_location >linux/turns
turns windows | without_location >windows/turns
grep -qx "KVSIM0002 failed $factory_version None data 1211 Device download data Error(1251)" windows/turns ||
    fail "under wine: the failing device's turn: $(grep '^KVSIM' windows/turns)"
cmp -s linux/turns windows/turns ||
    fail "the turns differ under wine: $(diff linux/turns windows/turns)"
for line in "KVSIM0001: updated from v$factory_version to v$image_version in" \
    "KVSIM0002: failed: Device download data Error(1251)" \
    "1 updated, 1 failed, 0 skipped"; do
    grep -qF "$line" windows/out || fail "under wine: no line \"$line\": $(cat windows/out)"
done

conclude "kelvane-cli.exe station and kelvane-cli station agree on two devices"
