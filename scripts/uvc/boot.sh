#!/bin/bash
# The kernel's USB webcam driver, uvcvideo, in the camera test VM: Debian's
# kernel with dummy_hcd (a USB host and device controller in one), gadgetfs
# and uvcvideo, booted by scripts/vivid/boot.sh. In the guest the build's
# uvc-camera is plugged in as a USB camera, case by case with its faults, and
# the build's snapshot program and libescapi.so take pictures from it
# (scripts/uvc/guest.sh); fswebcam takes the same pictures in turn, for the
# time to a JPEG. Each case's results are judged by scripts/uvc/check_results.py.
#
# usage: scripts/uvc/boot.sh BUILD_DIR
# Results in BUILD_DIR/uvc/results; exit status as boot.sh's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
source "$here/../lib/common.sh"

if [[ ${1:-} == prepare ]]; then  # prepare CAMERA RESULTS: run by boot.sh before the boot
    need_packages fswebcam
    echo "$2" > "$3/camera-path"
    exit
fi
build=$(cd "${1:-build}" && pwd)
camera=$build/tests/uvc_camera/uvc-camera
if [[ ! -x $camera ]]; then
    echo "no uvc-camera in $build/tests/uvc_camera: build first"
    exit 1
fi
status=0
VIVID_GUEST=$here/guest.sh VIVID_WORK=$build/uvc VIVID_MODULES="dummy_hcd gadgetfs uvcvideo" \
    VIVID_TIMEOUT=900 VIVID_PREPARE="bash $here/boot.sh prepare $camera" \
    bash "$here/../vivid/boot.sh" "$build" || status=$?
[[ $status == 77 ]] || /usr/bin/python3 "$here/check_results.py" "$build/uvc/results" timings || true
exit "$status"
