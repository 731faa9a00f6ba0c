#!/usr/bin/env bash
# The soak run, outside CI: shares the desktop and an application at once for [minutes] (default 10)
# while windows open, move and close and the screen size changes every 30 s, and checks that the
# process's memory, descriptors, threads and shared-memory segments stay flat.
# Usage: scripts/soak.sh [minutes]
#
# It builds an optimised tree of its own (build/soak), starts a private Xvfb with openbox, changes the
# screen size with xrandr on a cycle, and runs tests/soak/dexmo_soak, which starts the churning
# application itself. It prints a line every 30 s and the summary at the end, and exits with the soak
# program's status (0: flat). Every process it starts is ended by its process id.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-10}
build="$root/build/soak"
resize_every=30

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEXMO_BUILD_TESTS=ON \
    -DDEXMO_BUILD_BENCH=OFF -DDEXMO_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target dexmo_soak

script_name=soak.sh
# shellcheck source=scripts/private-desktop.sh
source "$root/scripts/private-desktop.sh"
# Xvfb's screen can shrink below the size it starts with (never grow beyond it) to any mode added.
start_xvfb 1920x1080 || exit 1
start_openbox || exit 1
xsetroot -solid '#305070'

# The screen sizes the cycle goes through; the start size comes last. The cycle fits into the first
# minute, so that the soak program's baseline has seen every size.
xrandr --newmode 1024x768_soak 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync
xrandr --addmode screen 1024x768_soak
sizes=(1024x768 1920x1080)

# Changes the screen size every $resize_every seconds until it is ended; it ends its own sleep then.
# shellcheck disable=SC2317 # run in the background
change_sizes() {
    local sleeper="" i=0
    trap '[[ -z "$sleeper" ]] || kill "$sleeper" 2>/dev/null; exit 0' TERM
    while true; do
        sleep "$resize_every" &
        sleeper=$!
        wait "$sleeper" || true
        sleeper=""
        local size=${sizes[i % ${#sizes[@]}]}
        if xrandr -s "$size" >>"$workdir/xrandr.log" 2>&1; then
            echo "$size" >>"$workdir/sizes"
        else
            echo "soak.sh: xrandr -s $size failed" >&2
        fi
        i=$((i + 1))
    done
}

echo "soak.sh: $minutes minutes on $DISPLAY, screen sizes ${sizes[*]} every $resize_every s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
change_sizes &
pids+=($!)

# In the background, so that a signal to this script ends the run at once: the soak program then stops
# early and still prints its summary.
"$build/tests/dexmo_soak" --minutes "$minutes" 2>"$workdir/soak-stderr.log" &
soak=$!
pids+=("$soak")
status=0
wait "$soak" || status=$?
unset 'pids[-1]' # reaped: its id may belong to another process by now
changes=0
[[ ! -f "$workdir/sizes" ]] || changes=$(wc -l <"$workdir/sizes")
echo "soak.sh: exit status $status, $changes screen size changes, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if ((status != 0)); then
    echo "soak.sh: the last lines the soak program wrote to stderr:" >&2
    tail -n 40 "$workdir/soak-stderr.log" >&2
fi
exit "$status"
