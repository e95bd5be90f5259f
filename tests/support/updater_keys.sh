# shellcheck shell=bash
# Keys for kelvane-updater's window on a private X server (xdotool); sourced.

# help_shown: the id of the help box that F1 shows, if one is shown.
help_shown() {
    { xdotool search --onlyvisible --name "^Kelvane Updater Help\$" 2>/dev/null || true; } | head -1
}

# wait_handshake MAIN: until the window takes keys again after a Connect.
# What is pressed while the handshake holds it is dropped, so F1 until its
# help shows, which is then closed; the focus goes back where it was. Fails
# after a minute.
wait_handshake() {
    local main=$1 help='' _ __
    for _ in $(seq 60); do
        xdotool windowfocus --sync "$main" key F1
        for __ in $(seq 20); do
            help=$(help_shown)
            [[ -z $help ]] || break 2
            sleep 0.05
        done
    done
    if [[ -z $help ]]; then
        echo "the window took no key after Connect for a minute" >&2
        return 1
    fi
    # An F1 read late may show the help once more after it is closed.
    while [[ -n $help ]]; do
        xdotool windowfocus --sync "$help" key Return
        sleep 0.5
        help=$(help_shown)
    done
}
