# shellcheck shell=bash
# Sourced by the scripts that need a display server of their own. It gives them:
#   workdir         a private folder, removed on exit
#   pids            the processes started; each is ended by its id on exit, the last one first
#   wait_until CMD  waits up to a minute for CMD to succeed; 1 when it does not (the first start of
#                   an X client on a fresh system builds its font caches, which takes seconds)
#   start_xvfb WxH  starts Xvfb on a free display and exports DISPLAY
#   start_openbox   starts openbox on it and waits until it manages windows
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

# The window that property $2 of window $1 (an id, or "root") names; nothing when there is none.
named_window() {
    local window=(-id "$1")
    [[ "$1" != root ]] || window=(-root)
    xprop "${window[@]}" "$2" 2>/dev/null | sed -n 's/.* window id # \(0x[0-9a-fA-F]*\)$/\1/p'
}

# A window manager has announced itself: the root's _NET_SUPPORTING_WM_CHECK names a window that exists
# and names itself the same way (a manager that has gone leaves the root's property behind).
# shellcheck disable=SC2317 # run by wait_until
window_manager_announced() {
    local check
    check=$(named_window root _NET_SUPPORTING_WM_CHECK)
    [[ -n "$check" && "$(named_window "$check" _NET_SUPPORTING_WM_CHECK)" == "$check" ]]
}

# The probe window has a state from the window manager. A map request that reached openbox while it was
# still starting waits unseen until its next event arrives, on a busy machine often for good; so the
# probe is mapped again every half second, which also wakes it.
probe_title=private-desktop-probe
probe_polls=0
# shellcheck disable=SC2317 # run by wait_until
probe_managed() {
    local window
    window=$(xdotool search --name "^$probe_title\$" 2>/dev/null | head -n 1)
    [[ -n "$window" ]] || return 1
    xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state' && return 0
    probe_polls=$((probe_polls + 1))
    ((probe_polls % 10 != 0)) || xdotool windowmap "$window" 2>/dev/null
    return 1
}

# shellcheck disable=SC2317 # run by wait_until
probe_gone() { [[ -z "$(xdotool search --name "^$probe_title\$" 2>/dev/null)" ]]; }

# openbox announces itself a moment before it handles map requests, and a window mapped in that moment is
# lost. So it is ready only once a window mapped after the announcement is managed: a probe, closed again
# before the caller starts its own windows.
start_openbox() {
    openbox >"$workdir/openbox.log" 2>&1 &
    pids+=($!)
    wait_until window_manager_announced || { cat "$workdir/openbox.log" >&2; return 1; }
    xmessage -title "$probe_title" -geometry 1x1+0+0 probe >>"$workdir/openbox.log" 2>&1 &
    local probe=$!
    local ready=0
    wait_until probe_managed || ready=1
    kill "$probe" 2>/dev/null || true
    wait "$probe" 2>/dev/null || true
    wait_until probe_gone || ready=1
    ((ready == 0)) || { cat "$workdir/openbox.log" >&2; return 1; }
}
