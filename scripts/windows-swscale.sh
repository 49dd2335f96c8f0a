#!/bin/bash
# Cross-builds libswscale and libavutil (nothing else of FFmpeg) as static
# libraries for mingw-w64, from Debian's ffmpeg source package: the same
# version as the libswscale-dev of the Linux build, so both capture libraries
# scale with the same code.
#
# usage: scripts/windows-swscale.sh ARCH     (i686 or x86_64)
# Prints the install prefix (for -DSNAPSHOT_SWSCALE_PREFIX) on its last line.
# The source and the builds stay in the cache (snapshot_cache), so a second
# run does nothing.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

arch=${1:-}
case $arch in
    i686 | x86_64) ;;
    *)
        echo "usage: $0 i686|x86_64" >&2
        exit 2
        ;;
esac
triplet=$arch-w64-mingw32
cache=$(snapshot_cache windows)
prefix=$cache/swscale-$arch

build_locked() {
    [[ -f $prefix/lib/libswscale.a && -f $prefix/lib/pkgconfig/libswscale.pc ]] && return 0
    need_packages nasm make "gcc-mingw-w64-${arch//_/-}-posix"
    local sources src
    sources=$(snapshot_cache sources)
    fetch_source ffmpeg "$sources"
    src=$(first_match "$sources"/ffmpeg-5.*/)
    local build=$cache/build/swscale-$arch
    rm -rf "$build" "$prefix"
    mkdir -p "$build"
    echo "windows-swscale: configuring libswscale for $arch" >&2
    # Windows' own threads, so the DLL needs no winpthread; no external
    # libraries, no programs, nothing but the two libraries.
    (cd "$build" && "$src/configure" --prefix="$prefix" --enable-cross-compile \
        --target-os=mingw32 --arch="$arch" --cross-prefix="$triplet-" --cc="$triplet-gcc-posix" \
        --pkg-config=false --enable-static --disable-shared --disable-programs --disable-doc \
        --disable-debug --disable-autodetect --enable-w32threads --disable-network \
        --disable-everything --disable-avcodec --disable-avformat --disable-avdevice \
        --disable-avfilter --disable-swresample --disable-postproc --enable-swscale \
        > configure.log 2>&1) || {
        tail -30 "$build/configure.log" >&2
        return 1
    }
    echo "windows-swscale: building libswscale for $arch" >&2
    make -C "$build" -j2 install > "$build/make.log" 2>&1 || {
        tail -30 "$build/make.log" >&2
        return 1
    }
}
with_lock "$cache" build_locked
echo "$prefix"
