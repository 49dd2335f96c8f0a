#!/bin/bash
# Cross-builds the program and the virtual camera for 32- and 64-bit Windows
# with mingw-w64, against a static SFML built from Debian's source package.
#
# usage: scripts/windows-build.sh      (as root on Debian 12; safe to run again)
#
# Results: build-win32/ and build-win64/, each with bin/snapshot.exe beside
# bin/escapi.dll (the DirectShow capture library), and virtual_camera/escapi.dll
# (plus virtual_camera/without_<entryPoint>/escapi.dll) for the tests, and
# snapshot-VERSION-win32.zip / -win64.zip with the program, its DLL and the
# license texts for users.
# WINDOWS_BUILD_ROOT moves them. The SFML source and builds stay in the cache
# (scripts/static-sfml.sh), so a second run only rebuilds what changed.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

BUILD_ROOT=${WINDOWS_BUILD_ROOT:-$SNAPSHOT_ROOT}
start=$SECONDS
need_packages g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix cmake make

for target in "i686 $BUILD_ROOT/build-win32" "x86_64 $BUILD_ROOT/build-win64"; do
    read -r arch dir <<< "$target"
    echo "windows-build: static SFML for $arch"
    sfml_dir=$(bash "$SNAPSHOT_ROOT/scripts/static-sfml.sh" "$arch")
    echo "windows-build: libswscale for $arch"
    swscale=$(bash "$SNAPSHOT_ROOT/scripts/static-swscale.sh" "$arch" | tail -1)
    echo "windows-build: project for $arch in $dir"
    # Compiler settings of the toolchain take effect in a new build folder only.
    settings=$(toolchain_digest "$arch")
    if [[ $(cat "$dir/.settings" 2> /dev/null) != "$settings" ]]; then
        rm -f "$dir/CMakeCache.txt"
    fi
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        cmake -S "$SNAPSHOT_ROOT" -B "$dir" \
            -DCMAKE_TOOLCHAIN_FILE="$SNAPSHOT_ROOT/cmake/toolchain-$arch-w64-mingw32.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DSNAPSHOT_BUILD_TESTS=OFF -DSNAPSHOT_BUILD_BENCHMARKS=OFF \
            -DSNAPSHOT_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
            -DSFML_DIR="$sfml_dir" > /dev/null
        echo "$settings" > "$dir/.settings"
    fi
    # The DirectShow library's libswscale, also for build folders made before it.
    cmake "$dir" -DSNAPSHOT_SWSCALE_PREFIX="$swscale" > /dev/null
    if ! cmake --build "$dir" -j2 > "$dir/build.log" 2>&1; then
        tail -40 "$dir/build.log"
        exit 1
    fi
    # The zip for users: snapshot.exe, our escapi.dll, a README and the license texts.
    if ! (cd "$dir" && cpack -G ZIP > cpack.log 2>&1); then
        tail -20 "$dir/cpack.log"
        exit 1
    fi
done
echo "windows-build: done in $((SECONDS - start)) s"
