#!/bin/bash
# Builds libswscale and libavutil (nothing else of FFmpeg) as static libraries
# from Debian's ffmpeg source package, the version of the system's
# libswscale-dev, so that every capture library scales with the same code.
#
# usage: scripts/static-swscale.sh [TARGET]
#   host (default): the host compiler, position-independent, for the Debian
#     package: linked into libescapi.so, they spare a user the 23 packages that
#     Debian's shared libswscale6 and libavutil57 bring (VA-API, VDPAU, X11, and
#     by their recommendations Mesa and LLVM).
#   aarch64-linux-gnu, arm-linux-gnueabihf: the same with Debian's cross
#     compiler of that name, for the ARM builds and packages.
#   i686, x86_64: mingw-w64, for the Windows builds (Windows' own threads, so
#     the DLL needs no winpthread).
# Prints the install prefix (for -DSNAPSHOT_SWSCALE_PREFIX) on its last line.
# The source and the builds stay in the cache (snapshot_cache), so a second
# run does nothing.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

target=${1:-host}
# What configure is told for the target's compiler, and the packages it needs.
case $target in
    host)
        cross=()
        tools=(nasm)
        ;;
    aarch64-linux-gnu)
        cross=(--enable-cross-compile --target-os=linux --arch=aarch64 --cross-prefix="$target-")
        tools=("gcc-$target")
        ;;
    arm-linux-gnueabihf)
        # Debian's armhf baseline (ARMv7, VFPv3-D16); NEON code is chosen at run time.
        cross=(--enable-cross-compile --target-os=linux --arch=arm --cross-prefix="$target-")
        tools=("gcc-$target")
        ;;
    i686 | x86_64)
        cross=(--enable-cross-compile --target-os=mingw32 --arch="$target"
            --cross-prefix="$target-w64-mingw32-" --cc="$target-w64-mingw32-gcc-posix")
        tools=(nasm "gcc-mingw-w64-${target//_/-}-posix")
        ;;
    *)
        echo "usage: $0 [host|aarch64-linux-gnu|arm-linux-gnueabihf|i686|x86_64]" >&2
        exit 2
        ;;
esac
# The cache folder (whose lock a build holds), the name of the install prefix
# and of the build tree in it, and what else configure is told, for Windows
# and for Linux.
if [[ $target == i686 || $target == x86_64 ]]; then
    cache=$(snapshot_cache windows) name=swscale-$target
    pic=() threads=--enable-w32threads hardening=()
else
    cache=$(snapshot_cache linux-swscale) name=$target
    pic=(--enable-pic) threads=--enable-pthreads
    hardening=(--extra-cflags="-fstack-protector-strong -D_FORTIFY_SOURCE=2")
fi
prefix=$cache/$name

build_locked() {
    [[ -f $prefix/lib/libswscale.a && -f $prefix/lib/pkgconfig/libswscale.pc ]] && return 0
    need_packages make "${tools[@]}"
    local sources src
    sources=$(snapshot_cache sources)
    fetch_source ffmpeg "$sources"
    src=$(first_match "$sources"/ffmpeg-5.*/)
    local build=$cache/build/$name start=$SECONDS
    rm -rf "$build" "$prefix"
    mkdir -p "$build"
    echo "static-swscale: configuring libswscale for $target" >&2
    # No external libraries, no programs, nothing but the two libraries.
    (cd "$build" && "$src/configure" --prefix="$prefix" "${cross[@]}" --pkg-config=false \
        --enable-static --disable-shared "${pic[@]}" --disable-programs --disable-doc \
        --disable-debug --disable-autodetect "$threads" --disable-network \
        --disable-everything --disable-avcodec --disable-avformat --disable-avdevice \
        --disable-avfilter --disable-swresample --disable-postproc --enable-swscale \
        "${hardening[@]}" > configure.log 2>&1) || {
        tail -30 "$build/configure.log" >&2
        return 1
    }
    echo "static-swscale: building libswscale for $target" >&2
    make -C "$build" -j2 install > "$build/make.log" 2>&1 || {
        tail -30 "$build/make.log" >&2
        return 1
    }
    echo "static-swscale: built for $target in $((SECONDS - start)) s" >&2
}
with_lock "$cache" build_locked
echo "$prefix"
