#!/bin/bash
# Tests the V4L2 capture library against the kernel's virtual camera, vivid.
# It boots Debian's kernel under qemu with the host's root shared read-only,
# runs the built snapshot program and libescapi.so in the guest on every
# case, then checks the pictures and outputs here on the host.
# Usage: scripts/vivid-test.sh [BUILD_DIR]    (default: build)
# Ends with one line "N passed, M failed"; exit status 0 only when M is 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bindir=$build/bin
work=$build/vivid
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
fail_early() {
    echo "FAIL: $*"
    echo "0 passed, 1 failed"
    exit 1
}

if [ ! -x "$bindir/snapshot" ] || [ ! -f "$bindir/libescapi.so" ]; then
    fail_early "no snapshot or libescapi.so in $bindir: build first"
fi

# 1. Packages, from Debian's mirror, only when something is missing.
packages="qemu-system-x86 busybox-static kmod cpio v4l-utils python3 time"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
if ! dpkg-query -W $packages > /dev/null 2>&1 || ! apt-cache show linux-image-amd64 > /dev/null 2>&1; then
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 $packages > /dev/null
fi
phase "packages"

# 2. Debian's kernel, whose ABI name moves with each release: take it from the
# metapackage. Kept in a cache beside the results between runs.
kv=${KV:-$(apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: linux-image-//p' | head -1)}
[ -n "$kv" ] || fail_early "cannot tell which kernel linux-image-amd64 stands for"
cache=$work/cache/$kv
if [ ! -f "$cache/vmlinux" ]; then
    rm -rf "$cache"
    mkdir -p "$cache"
    (cd "$cache" && apt-get download -qq "linux-image-$kv") || fail_early "kernel download"
    dpkg-deb -x "$cache"/linux-image-"$kv"_*.deb "$cache/root"
    rm -f "$cache"/linux-image-"$kv"_*.deb
    # The package ships no modules.dep.
    depmod -b "$cache/root" "$kv"
    # The uncompressed kernel boots straight through PVH, a few seconds faster.
    python3 - "$cache/root/boot/vmlinuz-$kv" "$cache/vmlinux.part" <<'PY'
import lzma, sys
data = open(sys.argv[1], 'rb').read()
start = data.find(b'\xfd7zXZ\x00')
image = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
assert image[:4] == b'\x7fELF', 'not an ELF kernel'
open(sys.argv[2], 'wb').write(image)
PY
    mv "$cache/vmlinux.part" "$cache/vmlinux"
fi
echo "kernel: $kv"
phase "kernel"

# 3. The initramfs: static busybox, our init, and the modules in load order.
rm -rf "$results" "$work/initramfs"
mkdir -p "$results" "$work/initramfs"/{bin,lib/modules,proc,sys,dev,newroot}
chmod 755 "$work" "$results"
ramfs=$work/initramfs
cp /bin/busybox "$ramfs/bin/busybox"
ln -s busybox "$ramfs/bin/sh"
for module in virtio_pci 9pnet_virtio 9p vivid; do
    modprobe -d "$cache/root" -S "$kv" --show-depends "$module"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r ko; do
    cp "$ko" "$ramfs/lib/modules/"
    basename "$ko"
done > "$ramfs/lib/modules/load-order"
install -m 755 "$here/vivid/init" "$ramfs/init"
(cd "$ramfs" && find . -print0 | cpio --null --create --format=newc --quiet) > "$work/initramfs.cpio"
phase "initramfs"

# 4. One boot runs every case; software emulation, so no KVM is needed.
set +e
timeout 600 qemu-system-x86_64 \
    -machine pc -accel tcg -smp 1 -m 512 \
    -nodefaults -no-user-config -display none -serial stdio -no-reboot \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -kernel "$cache/vmlinux" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 results=$results guest=$here/vivid/guest.sh bindir=$bindir" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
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

# 5. Checks on the host.
set +e
python3 "$here/vivid/check_results.py" "$results" "$qemu_status"
status=$?
set -e
phase "checks"
exit $status
