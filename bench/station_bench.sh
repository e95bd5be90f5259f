#!/usr/bin/env bash
# The station's two figures, each inside kelvane-sim with the shipped image:
#   speed   one device, then four with --jobs 4, at a real device's pace (a
#           reply 2 ms after each report): the four take about the time of
#           the one (the ratio of the two times)
#   memory  ten devices, each taken away once updated and plugged in again a
#           while later, so that the station updates them over and over
#           (--restart-time 1): its resident memory after 10, 50 and 100
#           devices have ended (or the counts in STATION_BENCH_AT), each
#           taken while no device is in progress (the station's only thread
#           is its own), since each update in progress holds its image and
#           its threads' stacks
# Usage: bench/station_bench.sh [BUILD [speed|memory]]   (default build/, both)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
parts=("${2:-speed}")
[[ $# -ge 2 ]] || parts=(speed memory)
sim="$build/sim/kelvane-sim"
cli="$build/src/cli/kelvane-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now_ms() { date +%s%3N; }

# station_ms N: the wall time of a station that updates N devices at once.
station_ms() {
    local start
    start=$(now_ms)
    "$sim" --devices "$1" --latency 2 -- "$cli" station --jobs "$1" --count "$1" \
        --record "speed-$1.jsonl" --log-dir logs >/dev/null 2>&1
    echo $(($(now_ms) - start))
    [[ $(grep -c '"outcome":"updated"' "speed-$1.jsonl") == "$1" ]] ||
        { echo "not every device was updated: $(cat "speed-$1.jsonl")" >&2; exit 1; }
}

speed() {
    local one four
    one=$(station_ms 1)
    four=$(station_ms 4)
    echo "speed: --latency 2, the whole image"
    printf '  one device:                   %6.1f s\n' "$(echo "$one / 1000" | bc -l)"
    printf '  four devices with --jobs 4:   %6.1f s\n' "$(echo "$four / 1000" | bc -l)"
    printf '  ratio:                        %6.2f\n' "$(echo "$four / $one" | bc -l)"
}

# idle_rss_kib PID: the process's resident memory, once it has no thread
# but its first (nothing: it ended first).
idle_rss_kib() {
    while kill -0 "$1" 2>/dev/null; do
        if [[ $(awk '/^Threads:/ { print $2 }' "/proc/$1/status") == 1 ]]; then
            awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
            return
        fi
        sleep 0.05
    done
}

memory() {
    local at taken=() pid
    read -ra at <<<"${STATION_BENCH_AT:-10 50 100}"
    # A device leaves as it acknowledges the end code and comes back 8 s
    # later, 5 s after its turn ended (the closing pause is 3 s): a new device
    # to a station whose restart time is 1 s. Until the ten are back, no
    # device is in progress.
    # shellcheck disable=SC2016 # expanded by the inner shell
    "$sim" --devices 10 --leave-after-end 0 --replug-after 8000 -- \
        sh -c 'echo $$ >pid; exec "$@"' sh "$cli" station --jobs 10 --count $((at[-1] + 10)) \
        --restart-time 1 --record memory.jsonl --log-dir logs >/dev/null 2>&1 &
    local sim_pid=$!
    until [[ -s pid ]]; do sleep 0.1; done
    pid=$(cat pid)
    for count in "${at[@]}"; do
        until [[ -f memory.jsonl && $(wc -l <memory.jsonl) -ge $count ]]; do
            kill -0 "$pid" 2>/dev/null || { echo "the station ended early" >&2; exit 1; }
            sleep 0.1
        done
        taken+=("$(idle_rss_kib "$pid")")
        [[ -n ${taken[-1]} ]] || { echo "the station never rested after $count devices" >&2; exit 1; }
    done
    kill -INT "$pid"
    wait "$sim_pid" || true
    echo "memory: the station's resident memory, ten devices at a time"
    for i in "${!at[@]}"; do
        printf '  after %3d devices:   %6d KiB\n' "${at[$i]}" "${taken[$i]}"
    done
    printf '  after %d over after %d: %.3f\n' "${at[-1]}" "${at[0]}" \
        "$(echo "${taken[-1]} / ${taken[0]}" | bc -l)"
    echo "  outcomes: $(grep -o '"outcome":"[a-z-]*"' memory.jsonl | sort | uniq -c | tr -s ' \n' ' ')"
}

for part in "${parts[@]}"; do
    "$part"
done
