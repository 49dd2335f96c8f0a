#!/bin/bash
# Cross-builds libswscale and libavutil (nothing else of FFmpeg) as static
# libraries for mingw-w64, from Debian's ffmpeg source package, the same
# version as the libswscale-dev the Linux build uses.
#
# usage: scripts/windows-swscale.sh ARCH     (i686 or x86_64; as root on Debian 12)
# Prints the install prefix on its last line. Source and builds are kept in
# ${SNAPSHOT_CACHE:-/var/cache/snapshot}/windows, so a second run does nothing.
set -euo pipefail

arch=${1:?usage: windows-swscale.sh i686|x86_64}
CACHE=${SNAPSHOT_CACHE:-/var/cache/snapshot}/windows
JOBS=${JOBS:-2}
triplet=$arch-w64-mingw32
prefix=$CACHE/swscale-$arch
export DEBIAN_FRONTEND=noninteractive
log() { printf 'windows-swscale: %s\n' "$*" >&2; }

if [[ -f $prefix/lib/libswscale.a && -f $prefix/lib/pkgconfig/libswscale.pc ]]; then
    echo "$prefix"
    exit 0
fi

for p in nasm "gcc-mingw-w64-${arch//_/-}-posix" dpkg-dev make; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ -n ${missing[*]:-} ]]; then
    log "installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2
fi

# Debian's source package, patches applied; needs a deb-src entry, which
# scripts/windows-build.sh adds before it calls this.
mkdir -p "$CACHE/src"
src=$(ls -d "$CACHE"/src/ffmpeg-5.*/ 2> /dev/null | head -1 || true)
if [[ -z $src ]]; then
    apt-cache showsrc ffmpeg > /dev/null 2>&1 || apt-get update -qq
    log "fetching Debian's ffmpeg source"
    (cd "$CACHE/src" && apt-get source -qq -o APT::Sandbox::User=root ffmpeg >&2)
    rm -f "$CACHE"/src/ffmpeg_*.tar.* "$CACHE"/src/ffmpeg_*.dsc
    src=$(ls -d "$CACHE"/src/ffmpeg-5.*/ | head -1)
fi

build=$CACHE/build/swscale-$arch
rm -rf "$build"
mkdir -p "$build"
log "configuring libswscale for $arch"
# Windows' own threads, so the DLL needs no winpthread; no external libraries.
(cd "$build" && "$src/configure" --prefix="$prefix" --enable-cross-compile --target-os=mingw32 \
    --arch="$arch" --cross-prefix="$triplet-" --cc="$triplet-gcc-posix" --pkg-config=false \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --enable-w32threads --disable-network --disable-everything \
    --disable-avcodec --disable-avformat --disable-avdevice --disable-avfilter \
    --disable-swresample --disable-postproc --enable-swscale > configure.log 2>&1) || {
    tail -30 "$build/configure.log" >&2
    exit 1
}
log "building libswscale for $arch"
make -C "$build" -j"$JOBS" install > "$build/make.log" 2>&1 || {
    tail -30 "$build/make.log" >&2
    exit 1
}
echo "$prefix"
