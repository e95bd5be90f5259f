#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each on its seed corpus
# for a fixed time, two at a time on two cores. Exits non-zero when a target
# finds a crash, a leak or undefined behaviour; the input that did it is kept
# in build-fuzz/fuzz-run/TARGET/.
# Usage: scripts/fuzz.sh [--build] [SECONDS_PER_TARGET]   (default 20; needs
#        the packages of scripts/deps.sh); --build only builds the targets.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=
if [[ ${1:-} == --build ]]; then
    build_only=1
    shift
fi
seconds="${1:-20}"
build="$root/build-fuzz"
parallel="$(nproc)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVANE_WERROR=ON -DKELVANE_SANITIZE=address,undefined -DKELVANE_BUILD_FUZZ=ON \
    -DKELVANE_BUILD_UI=OFF -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$parallel" --target kelvane_fuzzers
[[ -z $build_only ]] || exit 0

# run_target NAME: fuzzes NAME from its seeds; new inputs go to the run's own
# corpus, never into the repository's.
run_target() {
    local name=$1
    local work="$build/fuzz-run/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    local status=0
    UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/$name" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/corpus" "$root/fuzz/corpus/$name" >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

targets=()
for seeds in "$root"/fuzz/corpus/*/; do
    targets+=("$(basename "$seeds")")
done
echo "fuzzing ${#targets[@]} targets for $seconds s each, $parallel at a time"
for name in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do
        wait -n || true
    done
    run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
    work="$build/fuzz-run/$name"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    if [[ $(cat "$work/status") == 0 ]]; then
        echo "$name: ${runs:-?} runs, $(find "$work/corpus" -type f | wc -l) new inputs, no finding"
    else
        failed=1
        echo "$name: FAILED (exit status $(cat "$work/status")); the end of its log:"
        tail -n 60 "$work/log"
        echo "input kept: $(find "$work" -maxdepth 1 -type f -name '*-*' | tr '\n' ' ')"
    fi
done
exit "$failed"
