#!/bin/sh
# Runs inside the camera test guest: every case of the vivid run.
# Loads vivid in three set-ups and runs the real snapshot program with the
# real V4L2 capture library on each case.
# Every case leaves NAME.out, NAME.err and NAME.rc in $RESULTS for the host.
# $SNAPSHOT and $LIST_CAMERAS are the programs (scripts/vivid/init).
# shellcheck source=guest-lib.sh
. "${0%/*}/guest-lib.sh"
cd "$RESULTS" || exit 1
# shellcheck disable=SC2153  # SNAPSHOT is set by init, not misspelt
snapshot="$SNAPSHOT"
# load_webcam [OPTION...]: vivid as a plain webcam, one capture node.
load_webcam() {
    insmod "$MODULES/vivid.ko" n_devs=1 node_types=0x1 num_inputs=1 input_types=0x0 "$@"
}

echo "cases start at $(uptime_s) s"

# 1. vivid as a plain webcam: one capture node.
load_webcam || exit 1
ls /dev/video* > webcam-nodes.txt
run count-webcam "$snapshot"
v4l2-ctl -d /dev/video0 --get-parm > parm-before.txt 2>&1
v4l2-ctl -d /dev/video0 -c test_pattern=1,osd_text_mode=2
run bars-640x480 env ESCAPI_V4L2_LOG=1 /usr/bin/time -f "%e %U %S" -o time-640x480.txt \
    "$snapshot" bars-640x480.png 0 640 480
v4l2-ctl -d /dev/video0 --get-parm > parm-after.txt 2>&1
# The same ten frames without our library, for comparison: mmap streaming only.
/usr/bin/time -f "%e %U %S" -o time-v4l2-ctl.txt \
    v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=10 --stream-to=/dev/null 2> /dev/null
run nv12-640x480 env ESCAPI_V4L2_LOG=1 ESCAPI_V4L2_PIXELFORMAT=NV12 \
    "$snapshot" nv12-640x480.png 0 640 480
run bars-320x240 env ESCAPI_V4L2_LOG=1 "$snapshot" bars-320x240.png 0 320 240
run bars-480x480 env ESCAPI_V4L2_LOG=1 "$snapshot" bars-480x480.png 0 480 480
run bars-360x360 env ESCAPI_V4L2_LOG=1 "$snapshot" bars-360x360.png 0 360 360
run bars-800x600 env ESCAPI_V4L2_LOG=1 "$snapshot" bars-800x600.png 0 800 600
run bars-1280x720 env ESCAPI_V4L2_LOG=1 "$snapshot" bars-1280x720.png 0 1280 720
# Time to a JPEG, ours and fswebcam's in turn, where the root has fswebcam:
# fswebcam skipping nine frames first takes ten, as ours does. The program as
# the package links it, where the host built it (packaged-path), in turn too.
packaged=$(cat packaged-path 2> /dev/null)
if command -v fswebcam > /dev/null; then
    for round in 1 2 3; do
        for size in 640x480 1280x720; do
            run_timed "jpeg-$size-$round" env ESCAPI_V4L2_LOG=1 "$snapshot" \
                "jpeg-$size-$round.jpg" 0 "${size%x*}" "${size#*x}"
            if [ -x "$packaged" ]; then
                run_timed "packaged-$size-$round" env ESCAPI_V4L2_LOG=1 "$packaged" \
                    "packaged-$size-$round.jpg" 0 "${size%x*}" "${size#*x}"
            fi
            run_timed "fswebcam-skip9-$size-$round" fswebcam -d /dev/video0 -r "$size" \
                --no-banner -S 9 "fswebcam-skip9-$size-$round.jpg"
        done
    done
fi

# Another process streams from the camera while the program asks for it.
v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1000000 > /dev/null 2> holder.err &
holder=$!
sleep 2
run busy env ESCAPI_V4L2_LOG=1 "$snapshot" busy.png 0
run list-busy "$LIST_CAMERAS"
kill "$holder"
wait "$holder" 2> /dev/null
# Every format, size and frame rate, beside what v4l2-ctl lists of the same node.
run list-formats "$LIST_CAMERAS" --formats
v4l2-ctl -d /dev/video0 --list-formats-ext > formats-ext.txt 2>&1
run beyond "$snapshot" beyond.png 1
rmmod vivid

# 2. vivid's default node set, two instances: capture, output, metadata,
# VBI, radio, SDR and touch nodes; only the two capture nodes are cameras.
insmod "$MODULES/vivid.ko" n_devs=2 || exit 1
ls /dev/video* > default-nodes.txt
v4l2-ctl --list-devices > default-devices.txt 2>&1
run count-default "$snapshot"
run list-default "$LIST_CAMERAS"
run second-default env ESCAPI_V4L2_LOG=1 "$snapshot" second-default.png 1 640 480
rmmod vivid

# 3. the webcam again, through the multi-planar API.
load_webcam multiplanar=2 || exit 1
v4l2-ctl -d /dev/video0 -c test_pattern=1,osd_text_mode=2
run mplane-640x480 env ESCAPI_V4L2_LOG=1 "$snapshot" mplane-640x480.png 0 640 480
rmmod vivid

echo "cases end at $(uptime_s) s"
