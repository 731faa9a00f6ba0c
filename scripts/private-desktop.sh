# shellcheck shell=bash
# Sourced by the scripts that need a display server of their own. It gives them:
#   workdir         a private folder, removed on exit
#   pids            the processes started; each is ended by its id on exit, the last one first
#   wait_until CMD  waits up to a minute for CMD to succeed; 1 when it does not (the first start of
#                   an X client on a fresh system builds its font caches, which takes seconds)
#   start_xvfb WxH  starts Xvfb on a free display and exports DISPLAY
#   start_openbox   starts openbox on it and waits until it manages the screen
# The caller names itself in $script_name for messages.

workdir=$(mktemp -d)
pids=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_until() {
    local deadline=$((SECONDS + 60))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "${script_name:-script}: timed out waiting for: $*" >&2
            return 1
        fi
        sleep 0.05
    done
}

start_xvfb() {
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$1x24" 3>"$workdir/display" 2>"$workdir/xvfb.log" &
    pids+=($!)
    wait_until grep -q '[0-9]' "$workdir/display" || { cat "$workdir/xvfb.log" >&2; return 1; }
    DISPLAY=":$(tr -dc '0-9' <"$workdir/display")"
    export DISPLAY
}

# shellcheck disable=SC2317 # run by wait_until
window_manager_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

start_openbox() {
    openbox >"$workdir/openbox.log" 2>&1 &
    pids+=($!)
    wait_until window_manager_ready || { cat "$workdir/openbox.log" >&2; return 1; }
}
