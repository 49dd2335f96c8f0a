#!/bin/bash
# Cross-builds the project for an ARM architecture with Debian's cross
# toolchain and runs its unit, end-to-end and script tests under qemu's
# user-mode emulation (CMAKE_CROSSCOMPILING_EMULATOR; the end-to-end tests
# start the program through it as well), then builds that architecture's
# Debian package (scripts/deb.sh) and takes a picture with the packaged
# program and virtual camera under qemu.
#
# usage: scripts/cross-test.sh ARCH       ARCH: arm64 or armhf
#   The build is build-ARCH/ of the checkout; ctest's JUnit report is
#   build-ARCH/junit-ARCH.xml.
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
bash "$SNAPSHOT_ROOT/scripts/cross-deps.sh" "$arch"
sfml_dir=$(bash "$SNAPSHOT_ROOT/scripts/static-sfml.sh" "$triplet")
swscale_prefix=$(bash "$SNAPSHOT_ROOT/scripts/linux-swscale.sh" "$triplet" | tail -n 1)

build=$SNAPSHOT_ROOT/build-$arch
start=$SECONDS
bash "$SNAPSHOT_ROOT/scripts/build.sh" "build-$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$SNAPSHOT_ROOT/cmake/toolchain-$triplet.cmake" \
    -DSFML_DIR="$sfml_dir" -DSNAPSHOT_SWSCALE_PREFIX="$swscale_prefix" \
    -DSNAPSHOT_BUILD_TESTS=ON > "$build.log" 2>&1 || { tail -40 "$build.log"; exit 1; }
echo "cross-test: $arch: built in $((SECONDS - start)) s"
file "$build/bin/snapshot" | sed 's/^/cross-test: /'

start=$SECONDS
status=0
rm -f "$build/junit-$arch.xml"
ctest --test-dir "$build" -j2 --output-on-failure --output-junit "junit-$arch.xml" || status=$?
echo "cross-test: $arch: tests under qemu-user ran in $((SECONDS - start)) s"
((status == 0)) || exit "$status"

bash "$SNAPSHOT_ROOT/scripts/deb.sh" "$arch"

# The package's own program and virtual camera, unpacked, under qemu: the
# test card as the build machine's build takes it, pixel for pixel, where
# that build is at hand (build/, CI's first stage).
unpacked=$build/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$SNAPSHOT_ROOT/build-deb/$arch/webcam-snapshot_"*"_$arch.deb" "$unpacked"
reference=()
if [[ -x $SNAPSHOT_ROOT/build/bin/snapshot && -d $SNAPSHOT_ROOT/build/virtual_camera ]]; then
    (cd "$build" && LD_LIBRARY_PATH=$SNAPSHOT_ROOT/build/virtual_camera \
        "$SNAPSHOT_ROOT/build/bin/snapshot" reference.png 0 640 480 > /dev/null)
    reference=("$build/reference.png")
fi
rm -f "$build/card.png"
(cd "$build" && LD_LIBRARY_PATH=$unpacked/usr/lib/$triplet/webcam-snapshot/virtual-camera \
    "$qemu" "$unpacked/usr/bin/webcam-snapshot" card.png 0 640 480)
/usr/bin/python3 "$SNAPSHOT_ROOT/scripts/deb/check_card.py" "$build/card.png" 640 480 "${reference[@]}"
