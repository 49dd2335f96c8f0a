#!/bin/bash
# Installs what is missing, builds the program and takes one 640x480 snapshot
# into snapshot.png: from the first camera when one is present, else from the
# virtual camera.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DSNAPSHOT_BUILD_TESTS=OFF > build.log 2>&1 || { tail -30 build.log; exit 1; }
rm -f build.log
out=$PWD/snapshot.png
count=$(build/bin/snapshot | sed -n 's/^   \(-\{0,1\}[0-9][0-9]*\)$/\1/p' || true)
if [ "${count:-0}" -gt 0 ] 2>/dev/null; then
    echo "Taking a snapshot from camera 0 of $count."
    build/bin/snapshot "$out" 0 640 480
else
    echo "No camera found: taking a snapshot from the virtual camera."
    LD_LIBRARY_PATH=$PWD/build/virtual_camera build/bin/snapshot "$out" 0 640 480
fi
echo "Saved $out"
