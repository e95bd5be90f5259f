# shellcheck shell=bash
# The timing-fault matrix, sourced by its end-to-end test on the virtual
# device (tests/e2e/timing_matrix_test.sh) and by the kernel stage
# (scripts/kernel-test.sh, tests/kernel/check.sh): a reply half as late
# again as the time-out to each kind of command in turn, each followed by
# nothing, or by one refusal, one lost reply or one garbled reply at a later
# data report, through kelvane-cli with the short test configuration (1 s
# time-out, 4 KiB image). Every row must end "Update complete" with exactly
# the expected attempt lines and a flash that holds the image: a late reply
# is never taken for a later command's, so every refused or lost report is
# sent again.
#
# The late reply comes from a busy device (busy=MS): it takes no further
# report until it has answered, as a real part busy erasing does, so the
# host's next write waits for the late answer and every row's log is the
# same from run to run.

late_ms=1500   # the short configuration's time-out is 1000 ms
later=0x3F800  # a data report well after the late one (0x3F100)

# The late reply: NAME, the fault, and the line its time-out logs.
late_names=(start erase data version end)
declare -A late_fault=(
    [start]="start:busy=$late_ms"
    [erase]="erase:busy=$late_ms"
    [data]="data:busy=$late_ms,at=0x3F100"
    [version]="start:busy=$late_ms,after=1"
    [end]="end:busy=$late_ms"
)
declare -A late_line=(
    [start]="Read start code reply fail(307)"
    [erase]="Read erase code reply fail(1059)"
    [data]="Read data reply fail(1200)"
    [version]="Read get version code reply fail(1299)"
    [end]="Read end code reply fail(1411)"
)
# What follows at the later data report, with the line it logs.
follow_names=(nothing refusal lost garbled)
declare -A follow_fault=(
    [refusal]="data:refuse,at=$later"
    [lost]="data:drop,at=$later"
    [garbled]="data:garbage,at=$later"
)
declare -A follow_line=(
    [refusal]="Can't write data(1211)"
    [lost]="Read data reply fail(1200)"
    [garbled]="Unknow reply code(1218)"
)

# timing_rows: every row as LATE/FOLLOW, one a line. Nothing comes after
# the version and end codes but the pause.
timing_rows() {
    local late follow
    for late in "${late_names[@]}"; do
        for follow in "${follow_names[@]}"; do
            [[ $follow != nothing && ($late == version || $late == end) ]] ||
                echo "$late/$follow"
        done
    done
}

# row_faults LATE FOLLOW: the row's faults, as kelvane-sim's --fault takes them.
row_faults() {
    echo "${late_fault[$1]}"
    [[ $2 == nothing ]] || echo "${follow_fault[$2]}"
}

# The line after "Current version" for the first virtual device, on the
# virtual device's bus or the gadget's.
connected_line="Connected to the Kelvane virtual device, serial KVSIM0001, at 1-1: Update takes it"
connected_line+=" from v01.0A to v01.13"

# expected_log LATE FOLLOW: the row's log after the image's verification.
expected_log() {
    local late=$1 follow=$2
    [[ $late == start ]] && echo "${late_line[start]}"
    printf '%s\n' "" "Current version: v01.0A" "$connected_line"
    [[ $late == erase ]] && echo "${late_line[erase]}"
    [[ $late == data ]] && echo "${late_line[data]}"
    [[ $follow == nothing ]] || echo "${follow_line[$follow]}"
    [[ $late == version ]] && echo "${late_line[version]}"
    [[ $late == end ]] && echo "${late_line[end]}"
    echo "Checking the new firmware…"
    echo "Update complete, new version is FW v01.13"
}

# holds_short_image FLASH IMAGE: whether the 256 KiB flash is erased, with
# the short image at its top, as an update with the short configuration
# leaves it.
holds_short_image() {
    local image_at=$((0x3F000))
    [[ $(stat -c %s "$1" 2>/dev/null) == $((0x40000)) ]] &&
        [[ -z $(head -c "$image_at" "$1" | tr -d '\377' | head -c 1) ]] &&
        tail -c +$((image_at + 1)) "$1" | cmp -s - "$2"
}
