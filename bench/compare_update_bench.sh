#!/usr/bin/env bash
# Compares two builds of kelvane-bench-update (say one of main and one of a
# change), run in turns so that whatever else the machine does falls on both
# alike. Prints each run's figures with the load average before it, then the
# medians: the updater's own CPU time per data report (worker and writer
# thread, no latency) and what the virtual device and the updater add to the
# 1 ms waits.
# Usage: bench/compare_update_bench.sh OLD_BENCH NEW_BENCH [ROUNDS]   (default 3)
# Build each, copy the binaries side by side (they find kelvane-sim, kelvane-cli
# and the node preload of the build they were made in), e.g.:
#   git checkout main && cmake --build build --target kelvane-bench-update &&
#     cp build/bench/kelvane-bench-update build/bench/bench-old
#   git checkout - && cmake --build build --target kelvane-bench-update &&
#     cp build/bench/kelvane-bench-update build/bench/bench-new
#   bench/compare_update_bench.sh build/bench/bench-old build/bench/bench-new 5
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 OLD_BENCH NEW_BENCH [ROUNDS]" >&2
    exit 64
fi
old=$1
new=$2
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME BENCH: one run, its figures appended to $work/NAME.
run() {
    local name=$1 bench=$2 load output cpu waits
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    # The bench exits 1 when a figure is over its limit; the figures still count.
    output=$("$bench" --runs 3 2>&1) || true
    cpu=$(sed -n "s/.*the updater's own CPU time [0-9.]* s, \([0-9.]*\) us per data report.*/\1/p" \
        <<<"$output")
    waits=$(sed -n 's/.*the updater add \([-+0-9.]*\)% to the waits.*/\1/p' <<<"$output")
    if [[ -z $cpu || -z $waits ]]; then
        echo "$name: no figures from $bench:" >&2
        echo "$output" >&2
        exit 1
    fi
    printf '%-4s load %-15s  own CPU %6s us/report  1 ms waits %+6s%%\n' "$name" "$load" "$cpu" \
        "$waits"
    echo "$cpu $waits" >>"$work/$name"
}

# median FILE COLUMN
median() {
    sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Each round swaps which goes first.
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
        run old "$old"
        run new "$new"
    else
        run new "$new"
        run old "$old"
    fi
done
echo "medians of $rounds runs each:"
for name in old new; do
    printf '%-4s own CPU %s us/report  1 ms waits %+.1f%%\n' "$name" "$(median "$work/$name" 1)" \
        "$(median "$work/$name" 2)"
done
