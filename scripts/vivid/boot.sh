#!/bin/bash
# Boots Debian's kernel under qemu with the kernel's virtual camera, vivid, and
# runs the built snapshot program and libescapi.so in the guest on every case
# (scripts/vivid/guest.sh). The host's root is shared read-only; each case
# leaves its output, status and picture in BUILD_DIR/vivid/results, which the
# checks (scripts/vivid/check_results.py, one CTest test each) then judge.
#
# usage: scripts/vivid/boot.sh [BUILD_DIR]      (default: build)
# VIVID_GUEST (another guest script), VIVID_WORK (its folder, instead of
# BUILD_DIR/vivid), VIVID_MODULES (the kernel modules the guest needs besides
# the 9p ones, instead of vivid; init loads all but vivid at boot),
# VIVID_PREPARE (a command run with the results folder before the boot),
# VIVID_MEMORY (MiB), VIVID_CPUS (emulated CPUs, 1 unless given) and
# VIVID_TIMEOUT (s) serve other runs in the same VM (scripts/vivid/windows-boot.sh,
# scripts/uvc/boot.sh).
# Another architecture's guest (scripts/vivid/arm64-boot.sh): VIVID_ARCH
# (amd64, the default, or arm64: Debian's kernel of that architecture),
# VIVID_ROOT (the root the guest runs in, instead of the host's /; it must
# hold that architecture's busybox at bin/busybox), VIVID_PAYLOAD (a folder
# the guest finds at /run/payload: what VIVID_ROOT lacks, such as the guest
# script and the program), VIVID_BINDIR (the program's folder as the guest
# sees it, instead of BUILD_DIR/bin) and VIVID_APPEND (more words for the
# kernel command line, which init hands to the guest script).
# Exit status 0 when the guest ran every case, 77 (with the reason in
# results/skipped) when this machine cannot run the guest, 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
source "$here/../lib/common.sh"
build=$(cd "${1:-build}" && pwd)
bindir=${VIVID_BINDIR:-$build/bin}
guest_arch=${VIVID_ARCH:-amd64}
guest_root=${VIVID_ROOT:-/}
work=${VIVID_WORK:-$build/vivid}
guest=${VIVID_GUEST:-$here/guest.sh}
results=$work/results
start=$(date +%s.%N)
lap=$start
phase() {
    local now
    now=$(date +%s.%N)
    awk -v name="$1" -v a="$lap" -v b="$now" -v t="$start" \
        'BEGIN { printf "[time] %-24s %6.1f s (total %6.1f s)\n", name, b - a, b - t }'
    lap=$now
}
skip() {
    echo "$*" > "$results/skipped"
    echo "skipped: $*"
    exit 77
}

rm -rf "$results" "$work/initramfs"
mkdir -p "$results" "$work/initramfs"/{bin,lib/modules,proc,sys,dev,newroot}
chmod 755 "$work" "$results"
if [[ -z ${VIVID_BINDIR:-} ]] && [[ ! -x $bindir/snapshot || ! -f $bindir/libescapi.so ]]; then
    echo "no snapshot or libescapi.so in $bindir: build first"
    exit 1
fi
[[ $(dpkg --print-architecture) == amd64 ]] ||
    skip "the guest boots Debian's kernels from an amd64 machine, and this machine is $(dpkg --print-architecture)"

# What differs between the guests: qemu's machine, the kernel's form and console,
# and how the guest tells qemu its script's status.
case $guest_arch in
    amd64)
        qemu_package=qemu-system-x86 busybox=/bin/busybox
        # isa-debug-exit: qemu's status 1 means the guest script ended with 0.
        qemu=(qemu-system-x86_64 -machine pc -device "isa-debug-exit,iobase=0xf4,iosize=0x04")
        console=ttyS0 qemu_success=1
        ;;
    arm64)
        qemu_package=qemu-system-arm busybox=$guest_root/bin/busybox
        # cortex-a57 rather than max: no pointer authentication, which costs
        # much under TCG. The guest powers off: qemu's status is 0.
        qemu=(qemu-system-aarch64 -machine virt -cpu cortex-a57)
        console=ttyAMA0 qemu_success=0
        ;;
    *)
        echo "VIVID_ARCH: amd64 or arm64, not $guest_arch"
        exit 1
        ;;
esac

# 1. Packages, and the package index that names the kernel.
need_packages "$qemu_package" busybox-static kmod cpio v4l-utils time python3 python3-pil
need_package_index
phase "packages"

# 2. Debian's kernel, whose ABI name moves with each release: take it from the
# metapackage. Kept in the cache between runs.
kv=${KV:-$(apt-cache depends "linux-image-$guest_arch:$guest_arch" |
    sed -n 's/.*Depends: linux-image-\([^:]*\).*/\1/p' | head -1)}
[[ -n $kv ]] || skip "apt knows no linux-image-$guest_arch to boot"
cache=$(snapshot_cache "vivid/$kv")
# amd64: the uncompressed ELF kernel, made last; arm64: Debian ships its Image
# uncompressed, and a mark says the modules are ready.
case $guest_arch in
    amd64) kernel=$cache/vmlinux ready=$kernel ;;
    arm64) kernel=$cache/root/boot/vmlinuz-$kv ready=$cache/.unpacked ;;
esac
unpack_kernel() {
    [[ -f $ready ]] && return 0
    rm -rf "${cache:?}"/*
    (cd "$cache" && apt-get download -qq "linux-image-$kv:$guest_arch") ||
        { echo "cannot download linux-image-$kv:$guest_arch"; return 1; }
    dpkg-deb -x "$cache"/linux-image-"$kv"_*.deb "$cache/root"
    rm -f "$cache"/linux-image-"$kv"_*.deb
    # The package ships no modules.dep.
    depmod -b "$cache/root" "$kv"
    if [[ $guest_arch == arm64 ]]; then
        touch "$ready"
        return 0
    fi
    # The uncompressed kernel boots straight through PVH, a few seconds faster.
    /usr/bin/python3 - "$cache/root/boot/vmlinuz-$kv" "$cache/vmlinux.part" << 'PY'
import lzma, sys
data = open(sys.argv[1], 'rb').read()
start = data.find(b'\xfd7zXZ\x00')
image = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
assert image[:4] == b'\x7fELF', 'not an ELF kernel'
open(sys.argv[2], 'wb').write(image)
PY
    mv "$cache/vmlinux.part" "$cache/vmlinux"
}
with_lock "$cache" unpack_kernel
echo "kernel: $kv (from $cache)"
phase "kernel"

# 3. The initramfs: static busybox, our init, and the modules in load order.
# shellcheck disable=SC2206  # VIVID_MODULES is a list of module names
modules=(${VIVID_MODULES:-vivid})
ramfs=$work/initramfs
cp "$busybox" "$ramfs/bin/busybox"
ln -s busybox "$ramfs/bin/sh"
for module in virtio_pci 9pnet_virtio 9p "${modules[@]}"; do
    modprobe -d "$cache/root" -S "$kv" --show-depends "$module"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r ko; do
    cp "$ko" "$ramfs/lib/modules/"
    basename "$ko"
done > "$ramfs/lib/modules/load-order"
install -m 755 "$here/init" "$ramfs/init"
[[ -z ${VIVID_PAYLOAD:-} ]] || cp -a "$VIVID_PAYLOAD" "$ramfs/payload"
(cd "$ramfs" && find . -print0 | cpio --null --create --format=newc --quiet) > "$work/initramfs.cpio"
phase "initramfs"

if [[ -n ${VIVID_PREPARE:-} ]]; then
    $VIVID_PREPARE "$results" || { echo "preparing the guest's run failed"; exit 1; }
    phase "prepare"
fi

# 4. One boot runs every case, under software emulation (TCG), which every
# machine can do. Not KVM: on this machine kind /dev/kvm may be there, but a
# guest on it was seen to stop at boot with an emulation failure.
set +e
# shellcheck disable=SC2206  # VIVID_APPEND is words for the kernel command line
append=(console=$console quiet panic=-1 "results=$results" "guest=$guest" "bindir=$bindir"
    ${VIVID_APPEND:-})
timeout "${VIVID_TIMEOUT:-600}" "${qemu[@]}" \
    -accel tcg,thread=multi -smp "${VIVID_CPUS:-1}" -m "${VIVID_MEMORY:-512}" \
    -nodefaults -no-user-config -display none -serial stdio -no-reboot \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" -append "${append[*]}" \
    -virtfs local,path="$guest_root",mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$results",mount_tag=results,security_model=none,multidevs=remap \
    < /dev/null > "$work/console.log" 2>&1
qemu_status=$?
set -e
phase "guest"
echo "--- guest console"
cat "$work/console.log"
echo "--- guest script"
cat "$results/guest.log" 2> /dev/null || true
echo "---"
/usr/bin/python3 "$here/check_results.py" "$results" timings || true

guest_rc=$(cat "$results/guest.rc" 2> /dev/null || echo missing)
if [[ $qemu_status != "$qemu_success" || $guest_rc != 0 ]]; then
    echo "the guest did not run every case: qemu exit $qemu_status, guest script $guest_rc"
    exit 1
fi
