#!/bin/bash
# The vivid cases of scripts/vivid/guest.sh on arm64: the arm64 package's
# program and V4L2 library, in Debian's arm64 kernel under qemu-system-aarch64
# (TCG), booted by scripts/vivid/boot.sh.
#
# The host's root is amd64, so the guest runs in an arm64 root of its own: the
# arm64 packages that the program needs (the package's Depends), busybox-static
# for the shell and the tools, v4l-utils and time, unpacked by mmdebstrap's
# extract variant. Unpacking needs no emulation (no maintainer script runs,
# and none of these needs one to work); the root is kept in the cache until
# the package's Depends change. The program itself is not in that root: the
# package is unpacked into the guest's /run/payload on each run, beside the
# guest script and its helpers.
#
# usage: scripts/vivid/arm64-boot.sh BUILD_DIR [DEB]
#   BUILD_DIR: where the results go (BUILD_DIR/vivid-arm64/results);
#   DEB: the arm64 package (default: build-deb/arm64 of the checkout,
#   built there by scripts/deb.sh arm64 when missing).
# Exit status as boot.sh's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
source "$here/../lib/common.sh"
build=$(cd "${1:-build}" && pwd)
deb=${2:-}
start=$SECONDS

if [[ $(dpkg --print-architecture) != amd64 ]]; then
    # boot.sh says why and skips.
    exec bash "$here/boot.sh" "$build"
fi
# arm64 in dpkg's architectures (apt then knows the arm64 kernel and root
# packages), qemu-user-static to list busybox's applets, mmdebstrap.
bash "$SNAPSHOT_ROOT/scripts/cross-deps.sh" arm64
need_packages mmdebstrap
if [[ -z $deb ]]; then
    debs=("$SNAPSHOT_ROOT"/build-deb/arm64/webcam-snapshot_*_arm64.deb)
    [[ -f ${debs[0]} ]] || bash "$SNAPSHOT_ROOT/scripts/deb.sh" arm64 > /dev/null
    debs=("$SNAPSHOT_ROOT"/build-deb/arm64/webcam-snapshot_*_arm64.deb)
    deb=${debs[0]}
fi
[[ -f $deb ]] || { echo "no arm64 package at $deb"; exit 1; }
echo "package: $deb"

# The package's Depends as package names (no versions, first alternatives).
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep .)
packages=$(printf '%s\n' busybox-static v4l-utils time "$depends" | sort -u | paste -sd, -)
cache=$(snapshot_cache vivid/arm64-root)
root=$cache/root
make_root() {
    [[ -f $cache/.packages && $(cat "$cache/.packages") == "$packages" ]] && return 0
    local tmp=$cache/root.new
    rm -rf "$tmp" "$root" "$cache/.packages"
    # Debian 12 as a fresh system has it; stdin is not read for sources.
    mmdebstrap --variant=extract --architectures=arm64 --include="$packages" bookworm "$tmp" \
        "deb http://deb.debian.org/debian bookworm main" \
        "deb http://deb.debian.org/debian bookworm-updates main" \
        "deb http://deb.debian.org/debian-security bookworm-security main" \
        < /dev/null > "$cache/mmdebstrap.log" 2>&1 || { tail -20 "$cache/mmdebstrap.log"; return 1; }
    # busybox's applets where the packages have no such command (init and the
    # guest script need sh, env, insmod, ls, sleep, ...), and the folders
    # that init mounts on.
    local applet
    qemu-aarch64-static "$tmp/bin/busybox" --list-full | while read -r applet; do
        [[ -e $tmp/$applet || -L $tmp/$applet ]] && continue
        mkdir -p "$(dirname "$tmp/$applet")"
        ln -s /bin/busybox "$tmp/$applet"
    done
    mkdir -p "$tmp"/{proc,sys,dev,run,tmp,root}
    mv "$tmp" "$root"
    echo "$packages" > "$cache/.packages"
}
with_lock "$cache" make_root
echo "[time] arm64 root: $((SECONDS - start)) s ($packages)"

# What the root lacks: the guest script with the helpers it sources from beside
# it, and the unpacked package.
work=$build/vivid-arm64
payload=$work/payload
rm -rf "$payload"
mkdir -p "$payload"
install -m 755 "$here/guest.sh" "$payload/guest.sh"
install -m 644 "$here/guest-lib.sh" "$payload/guest-lib.sh"
dpkg-deb -x "$deb" "$payload/program"
bin=/run/payload/program/usr/bin
VIVID_ARCH=arm64 VIVID_ROOT=$root VIVID_PAYLOAD=$payload VIVID_WORK=$work \
    VIVID_GUEST=/run/payload/guest.sh VIVID_BINDIR=$bin VIVID_TIMEOUT=${VIVID_TIMEOUT:-1500} \
    VIVID_APPEND="snapshot=$bin/webcam-snapshot list_cameras=$bin/webcam-snapshot-list-cameras" \
    exec bash "$here/boot.sh" "$build"
