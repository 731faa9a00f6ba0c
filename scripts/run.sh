#!/usr/bin/env bash
# The run command: installs the Debian packages that are missing, builds the example client
# dexmo-capture (preset "release") and runs it with the arguments given, for example
#   scripts/run.sh --list
#   scripts/run.sh --display 48 --fps 30 --seconds 3 --save /tmp/last.bmp
# It runs on the current desktop when DISPLAY names an X server that answers. Otherwise it starts a
# private Xvfb with openbox and a few windows, prints their ids, and ends it all on exit. On that private
# desktop "--window demo" shares the first of those windows and "--pid demo" its process.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target dexmo-capture)
client="$root/build/release/examples/dexmo-capture"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$client" "$@"
fi

script_name=run.sh
# shellcheck source=scripts/private-desktop.sh
source "$root/scripts/private-desktop.sh"
start_xvfb 1920x1080 || exit 1
echo "run.sh: no desktop answers; using a private Xvfb on $DISPLAY"
start_openbox || exit 1

xsetroot -solid '#305070'
xmessage -title 'first window' -geometry 420x120+80+90 -bg '#f0e68c' "dexmo-capture: a first window" >>"$workdir/windows.log" 2>&1 &
pids+=($!)
first_pid=$!
xmessage -title 'second window' -geometry 360x160+700+400 -bg '#90ee90' "dexmo-capture: a second window" >>"$workdir/windows.log" 2>&1 &
pids+=($!)
second_pid=$!
if command -v xterm >/dev/null; then
    xterm -geometry 80x20+1100+120 -bg '#202020' -fg '#e0e0e0' -e sh -c 'ls -l /; exec sleep 86400' &
    pids+=($!)
fi
wait_until xdotool search --onlyvisible --name 'first window' || { cat "$workdir/windows.log" >&2; exit 1; }
wait_until xdotool search --onlyvisible --name 'second window' || { cat "$workdir/windows.log" >&2; exit 1; }
# xmessage does not name its process on its window, as most toolkits do; a process is shared through
# that property, so it is set here.
for name_pid in "first window:$first_pid" "second window:$second_pid"; do
    for window in $(xdotool search --onlyvisible --name "${name_pid%%:*}"); do
        xprop -id "$window" -f _NET_WM_PID 32c -set _NET_WM_PID "${name_pid##*:}"
    done
done
sleep 0.3 # lets the windows paint once mapped

mapfile -t windows < <(xdotool search --onlyvisible --name 'first window')
for window in $(xdotool search --onlyvisible --class xmessage); do
    printf 'run.sh: window 0x%x: %s\n' "$window" "$(xdotool getwindowname "$window")"
done
echo "run.sh: the first window belongs to process $first_pid"

arguments=()
previous=""
for argument in "$@"; do
    if [[ "$previous" == "--window" && "$argument" == "demo" ]]; then
        argument=$(printf '0x%x' "${windows[0]}")
    elif [[ "$previous" == "--pid" && "$argument" == "demo" ]]; then
        argument=$first_pid
    fi
    arguments+=("$argument")
    previous=$argument
done

status=0
"$client" "${arguments[@]}" || status=$?
exit "$status"
