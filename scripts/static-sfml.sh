#!/bin/bash
# Builds SFML 2.5.1's image code (sf::Image with its stb_image loaders and
# savers, sf::Color, sf::err) from Debian's libsfml source package as a static
# library, and prints the folder to give CMake as SFML_DIR.
#
# usage: scripts/static-sfml.sh [TARGET]
#   host (default): the host compiler. A program built against it saves the same
#     bytes as one built against Debian's shared libsfml-graphics, without loading
#     that library's window, OpenGL, X11 and FreeType dependencies at start-up.
#   i686, x86_64: mingw-w64, for the Windows builds.
#   aarch64-linux-gnu, arm-linux-gnueabihf: Debian's cross compilers, for the
#     ARM builds and packages.
# The source and the builds stay in the cache (snapshot_cache), so a second run
# only checks that they are up to date.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

target=${1:-host}
case $target in
    host)
        options=(-DCMAKE_POSITION_INDEPENDENT_CODE=ON)
        settings=host
        ;;
    i686 | x86_64)
        options=(-DCMAKE_TOOLCHAIN_FILE="$SNAPSHOT_ROOT/cmake/toolchain-$target-w64-mingw32.cmake")
        settings=$(toolchain_digest "$target")
        ;;
    aarch64-linux-gnu | arm-linux-gnueabihf)
        toolchain=$SNAPSHOT_ROOT/cmake/toolchain-$target.cmake
        options=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
        settings=$(cat "$toolchain" "$SNAPSHOT_ROOT/cmake/linux-cross-common.cmake" | sha256sum | cut -d' ' -f1)
        ;;
    *)
        echo "usage: $0 [host|i686|x86_64|aarch64-linux-gnu|arm-linux-gnueabihf]" >&2
        exit 2
        ;;
esac

sources=$(snapshot_cache sources)
fetch_source libsfml "$sources"
src=$(first_match "$sources"/libsfml-2.5.1*/)
# One build per checkout: a build tree cannot be reconfigured from another
# checkout, and rebuilding it there would take the libraries away from under
# this checkout's builds while they link.
checkout=$(printf '%s' "$SNAPSHOT_ROOT" | sha256sum | cut -c1-12)
cache=$(snapshot_cache "static-sfml/$target-$checkout")

build_locked() {
    local build=$cache/build
    # A build tree made from another copy of the checkout's folder, or with
    # other compiler settings, is made again.
    if [[ -f $build/CMakeCache.txt ]] &&
        { ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$SNAPSHOT_ROOT/windows/sfml" \
            "$build/CMakeCache.txt" || [[ $(cat "$build/.settings" 2> /dev/null) != "$settings" ]]; }; then
        rm -rf "$build" "$cache/prefix"
    fi
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$SNAPSHOT_ROOT/windows/sfml" -B "$build" -DCMAKE_BUILD_TYPE=Release \
            -DSFML_SOURCE_DIR="$src" -DCMAKE_INSTALL_PREFIX="$cache/prefix" "${options[@]}" \
            > /dev/null
        echo "$settings" > "$build/.settings"
    fi
    cmake --build "$build" -j2 --target install > /dev/null
}
with_lock "$cache" build_locked
echo "$cache/prefix/lib/cmake/SFML"
