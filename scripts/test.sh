#!/usr/bin/env bash
# The one test command: installs what is missing, builds and runs every test.
# Usage: scripts/test.sh [PRESET]   PRESET is release (the default), asan or tsan.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-release}

"$root/scripts/install-deps.sh"
cd "$root"
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
