#!/usr/bin/env bash
# Checks that libdexmo installs and is usable from outside the tree:
#  1. configures without tests and benchmarks, builds, and installs into an empty temporary prefix;
#  2. checks the installed tree: versioned libraries with sonames, no internal archive, public headers
#     that include no X11, GLib or PipeWire header, and package files that ask for none of them;
#  3. builds the example from outside the tree, once with find_package(dexmo) and once with pkg-config,
#     and runs each: --help, then --list on the current desktop, or a one-second share on a private
#     Xvfb when no desktop answers;
#  4. builds the client shown in the README with pkg-config (warnings as errors) and runs it on the same
#     display;
#  5. runs the README's install commands and the client's build and run commands exactly as printed,
#     in a copy of the tree, with the environment of a new login, in a mount namespace where /usr/local
#     and /etc are overlays on folders of this run, so that the machine keeps nothing of the install;
#  6. builds the library once more with clang++.
# Exits non-zero on the first failure. Usage: scripts/check-install.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

script_name=check-install.sh
# shellcheck source=scripts/private-desktop.sh
source "$root/scripts/private-desktop.sh"
work=$workdir

step() { echo "check-install: $*"; }
fail() {
    echo "check-install: FAILED: $*" >&2
    exit 1
}

without_extras=(-DDEXMO_BUILD_TESTS=OFF -DDEXMO_BUILD_BENCH=OFF)

step "building with g++ and installing into an empty prefix"
prefix="$work/prefix"
mkdir "$prefix"
CXX=g++ CC=gcc cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "${without_extras[@]}" -DDEXMO_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" --prefix "$prefix" >/dev/null

step "checking the installed tree"
(cd "$prefix" && find . \( -type f -o -type l \) | sort)
pc_file=$(find "$prefix" -name dexmo.pc -print -quit)
[[ -n "$pc_file" ]] || fail "no dexmo.pc installed"
libdir=$(dirname "$(dirname "$pc_file")")
for name in dexmo dexmo_platform; do
    [[ -f "$libdir/lib$name.so.1.0.0" && ! -L "$libdir/lib$name.so.1.0.0" ]] || fail "lib$name.so.1.0.0 missing"
    [[ "$(readlink "$libdir/lib$name.so.1")" == "lib$name.so.1.0.0" ]] || fail "lib$name.so.1 is not a link to lib$name.so.1.0.0"
    [[ "$(readlink "$libdir/lib$name.so")" == "lib$name.so.1" ]] || fail "lib$name.so is not a link to lib$name.so.1"
    soname=$(readelf -d "$libdir/lib$name.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ "$soname" == "lib$name.so.1" ]] || fail "lib$name has soname '$soname'"
done
[[ -z "$(find "$prefix" -name '*.a')" ]] || fail "an archive was installed"
[[ -f "$prefix/include/dexmo/dexmo.h" && -f "$prefix/include/dexmo/platform/thread.h" ]] ||
    fail "the public headers are not installed"
if grep -rEn '#\s*include\s*[<"](X11/|glib|gio/|pipewire/|spa/)' "$prefix/include"; then
    fail "an installed header includes a private dependency"
fi
private_names='X11|Xext|Xrandr|Xfixes|Xcomposite|xcb|gio|glib|pipewire|PkgConfig|dexmo_core'
if grep -rEnw "$private_names" "$libdir/cmake" || grep -E '^(Requires|Libs|Cflags)' "$pc_file" | grep -Ew "$private_names"; then
    fail "the package files name a private dependency"
fi

# Runs one build of the example: --help, then real use.
run_client() {
    local client=$1
    local usage
    usage=$("$client" --help) || fail "$client --help"
    [[ "$usage" == "Usage: dexmo-capture"* ]] || fail "$client --help printed no usage"
    if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
        "$client" --list || fail "$client --list on $DISPLAY"
    else
        DISPLAY=$private_display "$client" --seconds 1 --save "$work/last.bmp" || fail "$client on $private_display"
        [[ -s "$work/last.bmp" ]] || fail "$client saved no frame"
        rm -f "$work/last.bmp"
    fi
}

private_display=""
if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
    step "no desktop answers: starting a private Xvfb"
    start_xvfb 1280x720 || fail "Xvfb did not start"
    # The clients are pointed at it one by one; DISPLAY keeps naming no desktop that answers.
    private_display=$DISPLAY
    unset DISPLAY
fi

step "building the example with find_package(dexmo)"
cmake -S "$root/examples" -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
found=$(sed -n 's/^dexmo_DIR:[A-Z]*=//p' "$work/example-cmake/CMakeCache.txt")
[[ "$found" == "$prefix"/* ]] || fail "find_package found dexmo in '$found', not in the prefix"
cmake --build "$work/example-cmake"
run_client "$work/example-cmake/dexmo-capture"

step "building the example with pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046 # the flags are meant to split
c++ -std=c++20 "$root/examples/dexmo-capture.cpp" $(pkg-config --cflags --libs dexmo) \
    -Wl,-rpath,"$(pkg-config --variable=libdir dexmo)" -o "$work/dexmo-capture-pc"
run_client "$work/dexmo-capture-pc"

step "building and running the client shown in the README"
# The first C++ block of the README, as a reader copies it.
awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$root/README.md" >"$work/client.cpp"
[[ -s "$work/client.cpp" ]] || fail "the README shows no client"
# shellcheck disable=SC2046 # the flags are meant to split
c++ -std=c++20 -Wall -Wextra -Werror "$work/client.cpp" $(pkg-config --cflags --libs dexmo) \
    -Wl,-rpath,"$(pkg-config --variable=libdir dexmo)" -o "$work/readme-client"
DISPLAY=${private_display:-$DISPLAY} "$work/readme-client" || fail "the README's client delivered no frame"

# The commands of the README's section "## $1" as a reader copies them: its fenced sh block.
readme_commands() {
    awk -v section="## $1" '/^## / { current = $0 }
        current == section && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside' "$root/README.md"
}

step "running the README's install and client commands as printed"
install_commands=$(readme_commands Install)
client_commands=$(readme_commands "A complete client")
[[ -n "$install_commands" && -n "$client_commands" ]] || fail "the README shows no install or client commands"
tree="$work/readme-tree"
mkdir -p "$tree" "$work/readme-use"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -
cp "$work/client.cpp" "$work/readme-use/client.cpp"
printf 'set -euo pipefail\ncd %q\n%s\ncd %q\n%s\n' "$tree" "$install_commands" "$work/readme-use" \
    "$client_commands" >"$work/readme.sh"
layers="$work/readme-layers"
mkdir -p "$layers"/{local,local-work,etc,etc-work}
as_root=()
as_user=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
    as_user=(runuser -u "$(id -un)" --)
fi
# shellcheck disable=SC2016 # expanded by the inner shell
"${as_root[@]}" unshare --mount --propagation private bash -c '
    mount -t overlay overlay -o "lowerdir=/usr/local,upperdir=$1/local,workdir=$1/local-work" /usr/local &&
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/etc,workdir=$1/etc-work" /etc &&
        shift && exec "$@"' mounts "$layers" "${as_user[@]}" env -i HOME="$HOME" USER="$(id -un)" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="${private_display:-$DISPLAY}" \
    bash "$work/readme.sh" || fail "the README's commands as printed"
"${as_root[@]}" rm -rf "$layers"

step "building with clang++"
CXX=clang++ CC=clang cmake -S "$root" -B "$work/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "${without_extras[@]}" >/dev/null
cmake --build "$work/build-clang"

step "passed"
