#!/bin/bash
# Before the vivid-windows boot (scripts/lib/vm.py): a Wine prefix per Windows
# build in RESULTS, the results folder that the guest mounts writable
# (scripts/windows/wine.sh makes it, and for the 32-bit build the i386 root
# with 32-bit Wine first), and the list of builds for the guest
# (scripts/vivid/windows-guest.sh reads RESULTS/windows-builds.txt).
#
# usage: scripts/vivid/windows-prefixes.sh RESULTS
#   The Windows builds are build-win64 (and build-win32) under
#   WINDOWS_BUILD_ROOT (default: the checkout), made by scripts/windows-build.sh.
# Where this machine cannot run 32-bit Wine, the 32-bit cases are skipped with
# the reason (RESULTS/win32.skipped).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
source "$here/../lib/common.sh"
windows_root=${WINDOWS_BUILD_ROOT:-$SNAPSHOT_ROOT}

prepare() {
    local results=$1 begin=$SECONDS wine=$SNAPSHOT_ROOT/scripts/windows/wine.sh
    # The guest runs the host's Wine (or the i386 root's); the capture filter
    # needs libv4l2.
    need_packages wine64 libv4l-0
    : > "$results/windows-builds.txt"
    local arch build dir root status
    # The guest's temporary folder (scripts/vivid/init), where the guest makes
    # its own 32-bit prefix too.
    local guest_tmp=/run/tmp
    for build in win64 win32; do
        dir=$windows_root/build-$build
        if [[ ! -f $dir/bin/snapshot.exe || ! -f $dir/bin/escapi.dll ]]; then
            echo "no snapshot.exe and escapi.dll in $dir/bin: run scripts/windows-build.sh first"
            return 1
        fi
        arch=wine${build#win}
        if [[ $arch == wine32 ]] && ! bash "$wine" can-run wine32; then
            # This kernel runs no 32-bit code but the guest's does: the guest
            # makes the prefix and runs the end-to-end table and the DLL
            # search too ("table" in the list), from the root made here.
            bash "$wine" root wine32 || return 1
            root=$(snapshot_cache i386-root)
            mkdir -p "$root$results" "$root$dir" "$root$SNAPSHOT_ROOT" "$root$guest_tmp"
            echo "$build $dir/bin /usr/lib/wine/wine /usr/lib/wine/wineserver $guest_tmp/$arch $root table" \
                >> "$results/windows-builds.txt"
            continue
        fi
        bash "$wine" start "$arch" "$results/$arch"
        status=$?
        bash "$wine" stop "$arch" "$results/$arch"
        if [[ $status == 77 ]]; then
            # The reason, for the checks of this build's cases to skip with.
            cp "$results/$arch.skipped" "$results/$build.skipped"
            continue
        fi
        [[ $status == 0 ]] || return 1
        if [[ $arch == wine32 ]]; then
            root=$(snapshot_cache i386-root)
            # The guest binds these at their own paths; it cannot make folders there.
            mkdir -p "$root$results" "$root$dir" "$root$guest_tmp"
            echo "$build $dir/bin /usr/lib/wine/wine /usr/lib/wine/wineserver $results/$arch $root"
        else
            echo "$build $dir/bin /usr/lib/wine/wine64 /usr/lib/wine/wineserver $results/$arch"
        fi >> "$results/windows-builds.txt"
    done
    echo "[time] Wine prefixes on the host: $((SECONDS - begin)) s"
}

[[ $# == 1 ]] || { echo "usage: $0 RESULTS"; exit 1; }
prepare "$1"
