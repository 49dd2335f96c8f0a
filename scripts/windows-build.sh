#!/bin/bash
# Cross-builds the program and the virtual camera for 32- and 64-bit Windows
# with mingw-w64, against a static SFML built here from Debian's source package.
#
# usage: scripts/windows-build.sh      (as root on Debian 12; safe to run again)
#
# Results: build-win32/ and build-win64/, each with bin/snapshot.exe beside
# bin/escapi.dll (the DirectShow capture library), and virtual_camera/escapi.dll
# (plus virtual_camera/without_<entryPoint>/escapi.dll) for the tests.
# Downloads and the static SFML are kept in .cache/windows/, so a second run
# only rebuilds what changed. WINDOWS_CACHE and WINDOWS_BUILD_ROOT move them.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${WINDOWS_CACHE:-$ROOT/.cache/windows}
BUILD_ROOT=${WINDOWS_BUILD_ROOT:-$ROOT}
JOBS=${JOBS:-2}
export DEBIAN_FRONTEND=noninteractive

log() { printf 'windows-build: %s\n' "$*"; }

# ---- packages -----------------------------------------------------------------
PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 dpkg-dev cmake make)
install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing ${missing[*]}"
        apt-get update -qq
        apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
    fi
}

# apt-get source needs a deb-src entry; add one for bookworm main, with the URI
# and key of the existing binary entry.
add_source_entry() {
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
        grep -qs '^deb-src ' /etc/apt/sources.list; then
        return 1
    fi
    local uri key
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    key=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "$uri" "$key" > /etc/apt/sources.list.d/debian-src.sources
    log "added deb-src entry for bookworm main"
}

fetch_sfml_source() {
    if ls -d "$CACHE"/src/libsfml-2.5.1*/ > /dev/null 2>&1; then return; fi
    if add_source_entry || ! apt-cache showsrc libsfml 2>/dev/null | grep -q '^Version: 2.5.1'; then
        apt-get update -qq
    fi
    mkdir -p "$CACHE/src"
    log "fetching Debian's libsfml source"
    (cd "$CACHE/src" && apt-get source -qq -o APT::Sandbox::User=root libsfml)
}

# ---- static SFML (Image, ImageLoader, Color, Err only) ------------------------
build_sfml() {  # build_sfml ARCH -> installs into $CACHE/sfml-ARCH
    local arch=$1 src
    src=$(ls -d "$CACHE"/src/libsfml-2.5.1*/ | head -1)
    local build=$CACHE/build/sfml-$arch prefix=$CACHE/sfml-$arch
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$ROOT/windows/sfml" -B "$build" \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch-w64-mingw32.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DSFML_SOURCE_DIR="$src" -DCMAKE_INSTALL_PREFIX="$prefix" \
            > /dev/null
    fi
    cmake --build "$build" -j"$JOBS" --target install > /dev/null
}

# ---- the project ----------------------------------------------------------------
build_project() {  # build_project ARCH DIR SWSCALE_PREFIX
    local arch=$1 dir=$2 swscale=$3
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        cmake -S "$ROOT" -B "$dir" \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch-w64-mingw32.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DSNAPSHOT_BUILD_TESTS=OFF -DSNAPSHOT_BUILD_BENCHMARKS=OFF \
            -DSNAPSHOT_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
            -DSFML_DIR="$CACHE/sfml-$arch/lib/cmake/SFML" > /dev/null
    fi
    # The DirectShow library's libswscale, also for build folders made before it.
    cmake "$dir" -DSNAPSHOT_SWSCALE_PREFIX="$swscale" > /dev/null
    if ! cmake --build "$dir" -j"$JOBS" > "$dir/build.log" 2>&1; then
        tail -40 "$dir/build.log"
        return 1
    fi
}

start=$(date +%s)
install_packages
fetch_sfml_source
for target in "i686 $BUILD_ROOT/build-win32" "x86_64 $BUILD_ROOT/build-win64"; do
    read -r arch dir <<< "$target"
    log "static SFML for $arch"
    build_sfml "$arch"
    log "libswscale for $arch"
    swscale=$("$ROOT/scripts/windows-swscale.sh" "$arch" | tail -1)
    log "project for $arch in $dir"
    build_project "$arch" "$dir" "$swscale"
done
log "done in $(($(date +%s) - start)) s"
