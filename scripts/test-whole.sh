#!/usr/bin/env bash
# Runs each test program of a build once whole, its tests in shuffled order, as a maintainer runs them
# (with --gtest_filter, --gtest_repeat or in a debugger); ctest runs every test in a process of its
# own and so never sees a test that leaves the process changed for the next one.
# Usage: scripts/test-whole.sh [PRESET [SEED]]
#   PRESET  release (the default), asan or tsan; scripts/test.sh PRESET builds it
#   SEED    the order's seed (1 to 99999); by default a new one each time, printed with the result
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-release}
seed=${2:-$((RANDOM % 99999 + 1))}
tests="$root/build/$preset/tests"

# The sanitizers' options of the ctest presets (CMakePresets.json).
case "$preset" in
    asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
    tsan) export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
esac

mapfile -t programs < <(find "$tests" -maxdepth 1 -type f -executable -name 'dexmo_*_tests' | sort)
[[ ${#programs[@]} -gt 0 ]] || { echo "test-whole.sh: no test programs in $tests" >&2; exit 1; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "test-whole.sh: ${#programs[@]} programs of $preset, each whole in one process, shuffled with seed $seed"
pids=()
for program in "${programs[@]}"; do
    "$program" --gtest_shuffle --gtest_random_seed="$seed" --gtest_color=no >"$logs/$(basename "$program").log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!programs[@]}"; do
    name=$(basename "${programs[i]}")
    if wait "${pids[i]}"; then
        echo "test-whole.sh: $name passed: $(grep -E '^\[  PASSED  \]' "$logs/$name.log" | tail -n 1)"
    else
        status=1
        echo "test-whole.sh: $name FAILED with seed $seed; its failures and the end of its output:" >&2
        grep -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$logs/$name.log" >&2 || true
        tail -n 60 "$logs/$name.log" >&2
    fi
done
exit "$status"
