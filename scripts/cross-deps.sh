#!/bin/bash
# Installs what cross-building for an ARM architecture and running the result
# under qemu's user-mode emulation need: Debian's cross toolchain, the -dev
# packages of the libraries for that architecture (multiarch, beside the
# build machine's own; libpipewire's only for its headers), and qemu-user-static.
#
# usage: scripts/cross-deps.sh ARCH      ARCH: arm64 or armhf
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

arch=${1:-}
case $arch in
    arm64 | armhf) ;;
    *)
        echo "usage: $0 arm64|armhf" >&2
        exit 2
        ;;
esac
# Both ARM architectures at once, so that CI's two ARM stages need one
# apt-get update of the package lists between them, not two.
foreign=$(dpkg --print-foreign-architectures)
added=0
for each in arm64 armhf; do
    if ! grep -qx "$each" <<< "$foreign"; then
        echo "adding the $each architecture to dpkg" >&2
        as_root dpkg --add-architecture "$each"
        added=1
    fi
done
((added == 0)) || apt_update force
# pkg-config:ARCH is the TRIPLET-pkg-config that debhelper calls for a cross build;
# libstdc++6:ARCH is what the programs load under qemu (from the multiarch folder);
# python3-pil (the build machine's) is what the script tests judge pictures with.
need_packages "crossbuild-essential-$arch" qemu-user-static "pkg-config:$arch" "libv4l-dev:$arch" \
    "libturbojpeg0-dev:$arch" "libpipewire-0.3-dev:$arch" \
    "libgtest-dev:$arch" "libgmock-dev:$arch" "libstdc++6:$arch" python3-pil
