# shellcheck shell=bash
# Shell helpers for tests and scripts that need an X display; sourced.

xvfb_pid=

# xvfb_start DIR [WIDTHxHEIGHTxDEPTH]: starts a private Xvfb (its files in
# DIR; its screen 1024x768x24 unless given) and exports DISPLAY. It does not
# reset when its last client leaves: a program connecting during a reset is
# refused.
xvfb_start() {
    local display=$1/xvfb.display
    Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 "${2:-1024x768x24}" >"$display" 2>"$1/xvfb.log" &
    xvfb_pid=$!
    local _
    for _ in $(seq 200); do
        [[ -s $display ]] && break
        sleep 0.05
    done
    if [[ ! -s $display ]]; then
        echo "Xvfb did not start: $(cat "$1/xvfb.log")" >&2
        return 1
    fi
    DISPLAY=":$(cat "$display")"
    export DISPLAY
    # A loaded machine has been seen to refuse the first client even so:
    # started means taking a connection.
    for _ in $(seq 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "Xvfb on $DISPLAY takes no connection: $(cat "$1/xvfb.log")" >&2
    return 1
}

xvfb_stop() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
}
