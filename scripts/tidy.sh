#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over the library, the example and the benchmark.
# Any finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DDEXMO_BUILD_TESTS=OFF -DDEXMO_BUILD_BENCH=ON -DDEXMO_BUILD_EXAMPLES=ON >/dev/null
run-clang-tidy -p "$build" -quiet -j "$(nproc)" \
    "^$root/(platform|foundation|source|context|engine|linux|cmake|examples|bench)/"
echo "clang-tidy found nothing"
