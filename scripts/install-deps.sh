#!/bin/bash
# Installs what building and testing the project needs, from Debian's packages.
# Run as root (or through sudo); quiet when everything is already there.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
# python3 and python3-pil: the script tests, and the checks of what the VM ran. scdoc: the man
# pages; groff-base: their test, which renders them as man does. fusefat, exfat-fuse,
# dosfstools, exfatprogs, acl and btrfs-progs: the save's cases
# on vfat and exFAT (through FUSE, as the kernel may have neither driver) and
# with an ACL. git, clang-format, shellcheck, flake8 and cmake-format: the lint
# (scripts/lint.sh).
# libpipewire-0.3-dev: the V4L2 library's PipeWire back end (headers only; the library is
# loaded at run time); pipewire, pipewire-bin, wireplumber, dbus and GStreamer's pipewiresrc:
# the PipeWire cases in the VM, which run the host's. fswebcam: the peer beside the program on
# uvcvideo in the VM.
need_packages cmake make g++ pkg-config libsfml-dev libgtest-dev libgmock-dev libv4l-dev \
    libswscale-dev libturbojpeg0-dev libbenchmark-dev python3 python3-pil scdoc groff-base \
    fusefat exfat-fuse dosfstools exfatprogs acl btrfs-progs git clang-format shellcheck flake8 \
    cmake-format libpipewire-0.3-dev pipewire pipewire-bin wireplumber dbus \
    gstreamer1.0-pipewire gstreamer1.0-tools fswebcam
