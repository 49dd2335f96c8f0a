#!/bin/bash
# Builds libswscale and libavutil (nothing else of FFmpeg) as static,
# position-independent libraries for Linux, from Debian's ffmpeg source
# package (the version of the system's libswscale-dev), for the Debian
# package: linked into libescapi.so, they spare a user the 23 packages that
# Debian's shared libswscale6 and libavutil57 bring (VA-API, VDPAU, X11, and
# by their recommendations Mesa and LLVM).
#
# usage: scripts/linux-swscale.sh [TRIPLET]
#   TRIPLET: host (default), aarch64-linux-gnu or arm-linux-gnueabihf (with
#   Debian's cross compiler of that name).
# Prints the install prefix (for -DSNAPSHOT_SWSCALE_PREFIX) on its last line.
# The source and the builds stay in the cache (snapshot_cache), so a second
# run does nothing.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

triplet=${1:-host}
case $triplet in
    host)
        cross=()
        tools=(nasm)
        ;;
    aarch64-linux-gnu)
        cross=(--enable-cross-compile --target-os=linux --arch=aarch64 --cross-prefix="$triplet-")
        tools=(gcc-aarch64-linux-gnu)
        ;;
    arm-linux-gnueabihf)
        # Debian's armhf baseline (ARMv7, VFPv3-D16); NEON code is chosen at run time.
        cross=(--enable-cross-compile --target-os=linux --arch=arm --cross-prefix="$triplet-")
        tools=(gcc-arm-linux-gnueabihf)
        ;;
    *)
        echo "usage: $0 [host|aarch64-linux-gnu|arm-linux-gnueabihf]" >&2
        exit 2
        ;;
esac
cache=$(snapshot_cache linux-swscale)
prefix=$cache/$triplet

build_locked() {
    [[ -f $prefix/lib/libswscale.a && -f $prefix/lib/pkgconfig/libswscale.pc ]] && return 0
    need_packages make "${tools[@]}"
    local sources src
    sources=$(snapshot_cache sources)
    fetch_source ffmpeg "$sources"
    local sources_found=("$sources"/ffmpeg-5.*/)
    src=${sources_found[0]}
    local build=$cache/build/$triplet start=$SECONDS
    rm -rf "$build" "$prefix"
    mkdir -p "$build"
    echo "linux-swscale: configuring libswscale for $triplet" >&2
    # No external libraries, no programs, nothing but the two libraries.
    (cd "$build" && "$src/configure" --prefix="$prefix" "${cross[@]}" --pkg-config=false \
        --enable-static --disable-shared --enable-pic --disable-programs --disable-doc \
        --disable-debug --disable-autodetect --enable-pthreads --disable-network \
        --disable-everything --disable-avcodec --disable-avformat --disable-avdevice \
        --disable-avfilter --disable-swresample --disable-postproc --enable-swscale \
        --extra-cflags="-fstack-protector-strong -D_FORTIFY_SOURCE=2" \
        > configure.log 2>&1) || {
        tail -30 "$build/configure.log" >&2
        return 1
    }
    echo "linux-swscale: building libswscale for $triplet" >&2
    make -C "$build" -j2 install > "$build/make.log" 2>&1 || {
        tail -30 "$build/make.log" >&2
        return 1
    }
    echo "linux-swscale: built for $triplet in $((SECONDS - start)) s" >&2
}
with_lock "$cache" build_locked
echo "$prefix"
