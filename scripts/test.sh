#!/usr/bin/env bash
# The project's test command: installs what is missing (scripts/deps.sh),
# then runs its stages and exits non-zero when one fails:
#   native    builds everything into build/ and runs every test
#   second    the same with a second device's configuration
#             (tests/e2e/second/) in build-second/: its image, its virtual
#             device and every test follow it
#   lint      clang-format, shellcheck and clang-tidy (scripts/lint.sh)
#   windows   cross-builds the Windows programs for 64-bit Windows into
#             build-windows/ and for 32-bit Windows into build-windows-i686/,
#             and runs their tests under wine (the 32-bit ones under 32-bit
#             wine), against the virtual device of build/
#   winrelease  the Windows release from those builds, unsigned and signed
#             (scripts/package-windows-test.sh), and the programs rebuilt
#             elsewhere and later, which must be the same bytes
#             (scripts/check-reproducible.sh)
#   asan      builds into build-asan/ with AddressSanitizer and
#             UndefinedBehaviorSanitizer and runs the tests again
#   tsan      the worker's and the device link's tests under ThreadSanitizer
#   nosim     a packager's build configures without umockdev
#   kernel    kelvane-cli against the kernel's own HID stack, in a virtual
#             machine booted with Debian's kernel (scripts/kernel-test.sh)
#   packages  the Debian packages, built, installed, run and purged
#             (scripts/package-test.sh; installs and removes system packages)
#   fuzz      each fuzz target for 20 s (scripts/fuzz.sh)
# Usage: scripts/test.sh [--stage NAME]...   (all stages without --stage)
#   Root is needed only to install missing packages (through sudo when it is
#   there) and for the packages stage's apt-get.
#
# The stages' steps run in lanes at once: the build lane compiles, which
# keeps the cores busy, while the test lane runs the suites, which mostly
# wait (time-outs, wine, the virtual device), each as soon as what it tests
# is built, and the kernel lane boots the kernel stage's machine once the
# wine suites are done (the test lane runs them right after the native
# suite, so that the machine, the longest step, starts early). Each lane runs
# its steps in order, so the two wine suites never overlap; fuzzing runs last
# and alone, since it takes every core. Each step's output goes to build-logs/STEP.log; a step that fails is
# named with the end of its log (all of it under CI), the other lanes end
# their current steps and start no other, and the table of the steps' times
# closes the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
all_stages=(native second lint windows winrelease asan tsan nosim kernel packages fuzz)
usage="usage: scripts/test.sh [--stage NAME]...; NAME is one of: ${all_stages[*]}"
stages=()
while (($# > 0)); do
    case $1 in
    --stage)
        [[ $# -ge 2 && " ${all_stages[*]} " == *" $2 "* ]] || { echo "$usage" >&2; exit 64; }
        stages+=("$2")
        shift 2
        ;;
    *) echo "$usage" >&2; exit 64 ;;
    esac
done
((${#stages[@]} > 0)) || stages=("${all_stages[@]}")

# The lanes' steps, each lane's in order; the lanes of side_by_side run at
# once, then the last lane alone. A stage of one step runs its stage_NAME
# function; the others' steps are named STAGE_WHAT.
declare -A lanes=(
    [build]="native_build second_build windows_x86_64_build windows_i686_build asan_build
             tsan_build fuzz_build lint winrelease_rebuild nosim packages"
    [test]="native_test windows_x86_64_test windows_i686_test second_test winrelease_package
            asan_test tsan_test"
    [kernel]="kernel"
    [last]="fuzz_run"
)
side_by_side=(build test kernel)

# What a step needs done before it starts (its own stage's or another's).
declare -A needs=(
    [native_test]=native_build
    [second_test]=second_build
    [lint]=native_build
    [windows_x86_64_build]=native_build
    [windows_i686_build]=native_build
    [windows_x86_64_test]=windows_x86_64_build
    [windows_i686_test]=windows_i686_build
    [winrelease_package]="windows_x86_64_build windows_i686_build"
    [winrelease_rebuild]="windows_x86_64_build windows_i686_build"
    [asan_test]=asan_build
    [tsan_test]=tsan_build
    [fuzz_run]=fuzz_build
    [kernel]=native_build
)
# What a step waits for when that runs too: the kernel stage's machine keeps
# a core busy for minutes, and the wine suites' waits for wine's HID bus are
# what a busy core makes fail.
declare -A after=(
    [kernel]="windows_x86_64_test windows_i686_test"
)

# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
deps_start=$SECONDS
kelvane_install_deps
echo "=== the packages: ready in $((SECONDS - deps_start)) s"

jobs="$(nproc)"
# The suites wait far more than they compute: four tests at a time.
test_jobs=4

# configure DIR [CMAKE_OPTION...]: configures DIR (under the repository).
configure() {
    local dir="$root/$1"
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON "$@"
}

# run_tests DIR [CTEST_OPTION...]: the tests of the build in DIR, test_jobs at a time.
run_tests() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$test_jobs" "$@"
}

windows_dir() {
    if [[ $1 == x86_64 ]]; then echo "$root/build-windows"; else echo "$root/build-windows-$1"; fi
}

# The native and the second configuration's builds differ only in what is
# embedded, so the second takes the native build's objects from ccache; the
# paths under the repository are made relative to let them match.
export CCACHE_DIR="$root/build-ccache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
with_ccache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

native_build() {
    configure build "${with_ccache[@]}"
    cmake --build "$root/build" -j "$jobs"
}

native_test() {
    run_tests "$root/build"
}

# The whole native suite with another device's configuration: two sections,
# another product ID, block count, time-out and retry count. The tests in
# the programs' own processes are fixtures of their own; the programs and
# their tests (kelvane-cli, kelvane-updater, kelvane-sim) follow the
# configuration, so this is where a part of the tree that still assumes the
# shipped device fails.
second_build() {
    configure build-second -DKELVANE_CONFIG="$root/tests/e2e/second/UpdaterInfo.xml" \
        "${with_ccache[@]}"
    cmake --build "$root/build-second" -j "$jobs"
}

second_test() {
    run_tests "$root/build-second"
}

# clang-format, shellcheck and clang-tidy, through the build's compile commands.
stage_lint() {
    "$root/scripts/lint.sh" "$root/build"
}

# The Windows programs and their tests, cross-built for each architecture;
# their tests run the virtual device and the Linux kelvane-cli of build/.
windows_build() {
    KELVANE_NATIVE_BUILD="$root/build" "$root/scripts/build-windows.sh" --arch "$1" \
        "$(windows_dir "$1")"
}

windows_x86_64_build() { windows_build x86_64; }
windows_i686_build() { windows_build i686; }
windows_x86_64_test() { run_tests "$(windows_dir x86_64)"; }
windows_i686_test() { run_tests "$(windows_dir i686)"; }

# The release is made from the tested Windows builds, and they are built
# again elsewhere to show they are reproducible.
winrelease_package() {
    KELVANE_WINDOWS_BUILD_X64="$(windows_dir x86_64)" KELVANE_WINDOWS_BUILD_X86="$(windows_dir i686)" \
        "$root/scripts/package-windows-test.sh"
}

winrelease_rebuild() {
    "$root/scripts/check-reproducible.sh" "$(windows_dir x86_64)" "$(windows_dir i686)"
}

# The sanitizer builds at -O1 with line tables only, as sanitizers are
# usually built: their reports keep file and line, and they build in about
# half the time of -O2 with full debug information.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

asan_build() {
    configure build-asan "${sanitizer_flags[@]}" -DKELVANE_SANITIZE=address,undefined \
        -DKELVANE_BUILD_BENCH=OFF
    cmake --build "$root/build-asan" -j "$jobs"
}

asan_test() {
    run_tests "$root/build-asan"
}

# The update worker's threads and the device link's writer thread under
# ThreadSanitizer: only the tests labelled "worker".
tsan_build() {
    configure build-tsan "${sanitizer_flags[@]}" -DKELVANE_SANITIZE=thread -DKELVANE_BUILD_UI=OFF \
        -DKELVANE_BUILD_BENCH=OFF
    cmake --build "$root/build-tsan" -j "$jobs" \
        --target protocol_device_test protocol_thread_start_test kelvane_device_link_tests
}

tsan_test() {
    run_tests "$root/build-tsan" -L worker
}

# Every reader of outside input under libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer, on its seed corpus: built in the build lane,
# run last.
fuzz_build() {
    "$root/scripts/fuzz.sh" --build
}

fuzz_run() {
    "$root/scripts/fuzz.sh" 20
}

# A packager's build without the virtual device needs no umockdev: it
# configures with only libxml2, libudev and libsystemd visible to pkg-config
# (umockdev's headers are still on this machine, so building would prove
# nothing more).
stage_nosim() {
    local nosim="$root/build-nosim"
    rm -rf "$nosim"
    local pc_dir="$nosim/pkgconfig"
    mkdir -p "$pc_dir"
    local module
    for module in libxml-2.0 libudev libsystemd; do
        ln -s "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$pc_dir/"
    done
    PKG_CONFIG_LIBDIR="$pc_dir" cmake -S "$root" -B "$nosim" -DKELVANE_WERROR=ON \
        -DKELVANE_BUILD_SIM=OFF -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF \
        -DKELVANE_UDEV_RULES_DIR=/lib/udev/rules.d
    if grep -qi umockdev "$nosim/compile_commands.json"; then
        echo "the build without the virtual device still uses umockdev" >&2
        exit 1
    fi
}

# kelvane-cli of build/ against a USB gadget on dummy_hcd and against uhid,
# in QEMU with Debian's own kernel.
stage_kernel() {
    "$root/scripts/kernel-test.sh" --build "$root/build"
}

# The Debian packages: built, checked with lintian, installed, run, purged.
stage_packages() {
    "$root/scripts/package-test.sh"
}

# The stage a step belongs to, and the function that runs it.
stage_of() { echo "${1%%_*}"; }
function_of() { if [[ $1 == *_* ]]; then echo "$1"; else echo "stage_$1"; fi; }

# The steps to run: those of the chosen stages and what they need.
declare -A chosen=()
choose() {
    [[ -z ${chosen[$1]:-} ]] || return 0
    chosen[$1]=1
    local need
    for need in ${needs[$1]:-}; do
        choose "$need"
    done
}
# Every step, lane by lane.
all_steps=()
for lane in "${side_by_side[@]}" last; do
    read -r -a steps <<<"${lanes[$lane]//$'\n'/ }"
    all_steps+=("${steps[@]}")
done
for step in "${all_steps[@]}"; do
    [[ " ${stages[*]} " != *" $(stage_of "$step") "* ]] || choose "$step"
done

logs="$root/build-logs"
rm -rf "$logs"
mkdir -p "$logs"
state="$(mktemp -d)"
started=$SECONDS

clock() {
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

# run_step LANE STEP: runs it with its output in its log; records its start,
# time and outcome in $state. A step runs in a process of its own, so that
# set -e holds in it, and its log ends with the command that failed.
run_step() {
    local lane=$1 step=$2 start=$((SECONDS - started)) status=0
    echo "=== $(clock $start) $step ($lane lane): started, log build-logs/$step.log"
    (
        set -E
        trap 'echo "=== $step: \"$BASH_COMMAND\" failed with exit status $? (scripts/test.sh:$LINENO)"' ERR
        "$(function_of "$step")"
    ) </dev/null >"$logs/$step.log" 2>&1 &
    wait $! || status=$?
    local took=$((SECONDS - started - start))
    # Renamed into place, so that the other lane never reads half of it.
    echo "$lane $start $took $status" >"$state/$step.new"
    mv "$state/$step.new" "$state/$step"
    if ((status == 0)); then
        local summary
        summary="$(grep -E '^[0-9]+% tests passed' "$logs/$step.log" | tail -n 1 || true)"
        echo "=== $(clock $((SECONDS - started))) $step: passed in $(clock $took)${summary:+: $summary}"
        return 0
    fi
    touch "$state/stop"
    {
        echo "=== $step FAILED (exit status $status) after $(clock $took); its log is $logs/$step.log"
        if [[ -n ${CI:-} ]]; then
            echo "=== the whole log of $step:"
            cat "$logs/$step.log"
        else
            echo "=== what failed in it:"
            grep -E 'FAIL|\*\*\*|[Ee]rror[: ]|Timeout|Segmentation|Sanitizer' "$logs/$step.log" |
                tail -n 40 || true
            echo "=== the end of its log:"
            tail -n 100 "$logs/$step.log"
        fi
        echo "=== $step FAILED (stage $(stage_of "$step")): see above"
    } | sed "s/^/[$step] /"
    return 1
}

# waits_for STEP: returns once the step has passed; fails when it failed, or
# when the run stops.
waits_for() {
    while [[ ! -e $state/$1 ]]; do
        [[ ! -e $state/stop ]] || return 1
        sleep 1
    done
    [[ $(cut -d' ' -f4 "$state/$1") == 0 ]]
}

# run_lane NAME STEP...: the chosen steps in order, each once what it needs
# has passed; stops at the first failure, its own or the other lane's. Runs
# in the background: run_step must not be called where set -e is off (in a
# condition, or left of || or &&), which would switch it off in the step too.
run_lane() {
    local lane=$1 step need
    shift
    for step in "$@"; do
        [[ -n ${chosen[$step]:-} ]] || continue
        for need in ${needs[$step]:-} ${after[$step]:-}; do
            [[ -z ${chosen[$need]:-} ]] || waits_for "$need" || return 1
        done
        [[ ! -e $state/stop ]] || return 1
        run_step "$lane" "$step"
    done
}

lane_pids=()
trap 'kill "${lane_pids[@]}" 2>/dev/null || true; rm -rf "$state"' EXIT
echo "=== steps: $(printf '%s\n' "${!chosen[@]}" | sort | tr '\n' ' ')on $jobs core(s)"
for lane in "${side_by_side[@]}"; do
    read -r -a steps <<<"${lanes[$lane]//$'\n'/ }"
    run_lane "$lane" "${steps[@]}" &
    lane_pids+=($!)
done
failed=0
for pid in "${lane_pids[@]}"; do
    wait "$pid" || failed=1
done
lane_pids=()
if ((failed == 0)); then
    read -r -a steps <<<"${lanes[last]}"
    run_lane last "${steps[@]}" &
    wait $! || failed=1
fi

# The table of the steps: lane, start and time, from the run's start.
echo "=== the steps' times (m:ss from the start; $jobs core(s), load average now $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%-22s %-6s %6s %6s  %s\n' step lane start took result
failures=() tests_passed=0 tests_failed=0
for step in "${all_steps[@]}"; do
    [[ -n ${chosen[$step]:-} ]] || continue
    if [[ ! -e $state/$step ]]; then
        printf '%-22s %-6s %6s %6s  %s\n' "$step" - - - "not run"
        continue
    fi
    read -r lane start took status <"$state/$step"
    result=passed
    if ((status != 0)); then
        result="FAILED ($status)"
        failures+=("$step")
    fi
    printf '%-22s %-6s %6s %6s  %s\n' "$step" "$lane" "$(clock "$start")" "$(clock "$took")" "$result"
    # ctest's closing line: "100% tests passed, 0 tests failed out of 187".
    counts="$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' \
        "$logs/$step.log" | tail -n 1)"
    if [[ -n $counts ]]; then
        read -r failed_here out_of <<<"$counts"
        tests_passed=$((tests_passed + out_of - failed_here))
        tests_failed=$((tests_failed + failed_here))
    fi
done
echo "=== whole run: $(clock $((SECONDS - started)))"
echo "ctest: $tests_passed passed, $tests_failed failed"
if ((failed)); then
    echo "=== the test command FAILED in: ${failures[*]} (logs in $logs)"
    exit 1
fi
echo "=== all tests passed: ${stages[*]}"
