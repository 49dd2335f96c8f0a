#!/bin/bash
# Cross-builds the project for an ARM architecture with Debian's cross
# toolchain and runs its unit, end-to-end and script tests under qemu's
# user-mode emulation (CMAKE_CROSSCOMPILING_EMULATOR; the end-to-end tests
# start the program through it as well), in one build that also makes that
# architecture's Debian package (scripts/deb.sh --check: the package build
# with its tests); then takes a picture with the packaged program and virtual
# camera under qemu.
#
# usage: scripts/cross-test.sh ARCH       ARCH: arm64 or armhf
#   The package is in build-deb/ARCH/ (with the build's log); ctest's JUnit
#   report is build-ARCH/junit-ARCH.xml, and the picture's files are in
#   build-ARCH/ too.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

arch=${1:-}
case $arch in
    arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm-static ;;
    *)
        echo "usage: $0 arm64|armhf" >&2
        exit 2
        ;;
esac
build=$SNAPSHOT_ROOT/build-$arch
rm -rf "$build"
mkdir -p "$build"
start=$SECONDS
SNAPSHOT_CTEST_JUNIT=$build/junit-$arch.xml bash "$SNAPSHOT_ROOT/scripts/deb.sh" --check "$arch"
echo "cross-test: $arch: package built and its tests run under qemu-user in $((SECONDS - start)) s"
# The closing count, from ctest's JUnit report: passed, skipped, failed.
/usr/bin/python3 "$SNAPSHOT_ROOT/scripts/cross_test_summary.py" "$build/junit-$arch.xml" "$arch"

# The package's own program and virtual camera, unpacked, under qemu: the
# test card as the build machine's build takes it, pixel for pixel, where
# that build is at hand (build/, CI's first stage).
unpacked=$build/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$SNAPSHOT_ROOT/build-deb/$arch/webcam-snapshot_"*"_$arch.deb" "$unpacked"
reference=()
if [[ -x $SNAPSHOT_ROOT/build/bin/snapshot && -f $SNAPSHOT_ROOT/build/virtual_camera/libescapi.so ]]; then
    (cd "$build" && LD_LIBRARY_PATH=$SNAPSHOT_ROOT/build/virtual_camera \
        "$SNAPSHOT_ROOT/build/bin/snapshot" reference.png 0 640 480 > /dev/null)
    reference=("$build/reference.png")
fi
rm -f "$build/card.png"
(cd "$build" && LD_LIBRARY_PATH=$unpacked/usr/lib/$triplet/webcam-snapshot/virtual-camera \
    "$qemu" "$unpacked/usr/bin/webcam-snapshot" card.png 0 640 480)
/usr/bin/python3 "$SNAPSHOT_ROOT/scripts/deb/check_card.py" "$build/card.png" 640 480 "${reference[@]}"
