#!/bin/bash
# The PipeWire cases in the vivid VM: the real snapshot program and libescapi.so with PipeWire
# and WirePlumber running in the guest (scripts/vivid/pipewire-guest.sh), booted as
# scripts/vivid/boot.sh boots the V4L2 cases. The guest runs the host's PipeWire, WirePlumber,
# D-Bus and GStreamer (the other client), so they are installed here first.
#
# usage: scripts/vivid/pipewire-boot.sh BUILD_DIR
# Results in BUILD_DIR/vivid-pipewire/results; exit status as boot.sh's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
source "$here/../lib/common.sh"

if [[ ${1:-} == prepare ]]; then
    need_packages pipewire pipewire-bin wireplumber dbus gstreamer1.0-pipewire \
        gstreamer1.0-tools util-linux
    exit
fi
build=$(cd "${1:-build}" && pwd)
VIVID_GUEST=$here/pipewire-guest.sh VIVID_WORK=$build/vivid-pipewire VIVID_MEMORY=768 \
    VIVID_TIMEOUT=900 VIVID_PREPARE="bash $here/pipewire-boot.sh prepare" \
    exec bash "$here/boot.sh" "$build"
