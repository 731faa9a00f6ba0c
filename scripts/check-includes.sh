#!/usr/bin/env bash
# Checks that includes between the library's folders point one way only: a folder may include the
# folders before it in this order, never those after it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
order=(platform foundation source context engine linux)

# The C++ files below a folder that exist in the working tree, tracked or not yet tracked.
sources() {
    git ls-files -co --exclude-standard -- "$1" | grep -E '\.(h|cpp)$' | while read -r file; do
        [[ -f "$file" ]] && echo "$file"
    done
}
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
    later=("${order[@]:i+1}")
    [[ ${#later[@]} -gt 0 ]] || continue
    pattern="#include \"($(IFS='|'; echo "${later[*]}"))/"
    hits=$(sources "${order[i]}/" | xargs -r grep -nE "$pattern" || true)
    if [[ -n "$hits" ]]; then
        echo "${order[i]}/ includes a folder that comes after it:"
        echo "$hits"
        status=1
    fi
done
# Public headers stand alone: they include only other public headers and the standard library.
hits=$(sources include/ | xargs -r grep -nE '#include ["<](X11/|glib|gio/|pipewire/|spa/|foundation/|source/|context/|engine/|linux/)' || true)
if [[ -n "$hits" ]]; then
    echo "a public header includes what a client must not need:"
    echo "$hits"
    status=1
fi
[[ $status -eq 0 ]] && echo "include check passed"
exit $status
