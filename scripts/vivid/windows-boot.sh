#!/bin/bash
# The Windows cases in the vivid VM: the real snapshot.exe with our DirectShow
# escapi.dll under Wine in the guest (scripts/vivid/windows-guest.sh), booted
# as scripts/vivid/boot.sh boots the Linux cases. Wine prefixes are made here
# on the host, in the results folder, which the guest mounts writable.
#
# usage: scripts/vivid/windows-boot.sh BUILD_DIR
#   BUILD_DIR is the Linux build (its snapshot shows how vivid draws a pattern);
#   the Windows builds are build-win64 (and build-win32) under
#   WINDOWS_BUILD_ROOT (default: the checkout), made by scripts/windows-build.sh.
# Results in BUILD_DIR/vivid-windows/results; exit status as boot.sh's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
source "$here/../lib/common.sh"
windows_root=${WINDOWS_BUILD_ROOT:-$SNAPSHOT_ROOT}

prepare() {  # prepare RESULTS: the builds list and a Wine prefix per build
    local results=$1 begin=$SECONDS
    # The guest runs the host's Wine; its capture filter needs libv4l2.
    need_packages wine64 libv4l-0
    local bin=$windows_root/build-win64/bin
    if [[ ! -f $bin/snapshot.exe || ! -f $bin/escapi.dll ]]; then
        echo "no snapshot.exe and escapi.dll in $bin: run scripts/windows-build.sh first"
        return 1
    fi
    local prefix=$results/wine64
    mkdir -p "$prefix"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
        /usr/lib/wine/wine64 wineboot -i < /dev/null > "$results/wine64-wineboot.log" 2>&1 ||
        { tail -20 "$results/wine64-wineboot.log"; return 1; }
    # The prefix's registry is complete once its server has ended.
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -w
    echo "win64 $bin /usr/lib/wine/wine64 /usr/lib/wine/wineserver $prefix" \
        > "$results/windows-builds.txt"
    # 32-bit Wine runs from an i386 root (issue 11); until it is cached, the
    # 32-bit cases are left out, and said so.
    echo "32-bit: no i386 Wine root yet; only the 64-bit build runs" > "$results/win32.skipped"
    echo "[time] Wine prefixes on the host: $((SECONDS - begin)) s"
}

if [[ ${1:-} == prepare ]]; then
    prepare "$2"
    exit
fi
build=$(cd "${1:-build}" && pwd)
VIVID_GUEST=$here/windows-guest.sh VIVID_WORK=$build/vivid-windows VIVID_MEMORY=1024 \
    VIVID_TIMEOUT=1500 VIVID_PREPARE="bash $here/windows-boot.sh prepare" \
    exec bash "$here/boot.sh" "$build"
