#!/bin/sh
# Runs inside the camera test guest: the cases of the uvcvideo run. The guest's
# kernel has dummy_hcd, gadgetfs and uvcvideo loaded (scripts/lib/vm.py uvc);
# each case plugs uvc-camera (tests/uvc_camera) with its faults, and the real
# snapshot program takes a picture from it through the real uvcvideo driver.
# Every run leaves NAME.out, NAME.err, NAME.rc, NAME.args and NAME.time in
# $RESULTS, its picture (if any) in $RESULTS/saved/NAME/, and the camera's own
# log in NAME.camera.log; scripts/uvc/check_results.py judges them on the host.
# $SNAPSHOT is the program (scripts/vivid/init); the camera's path is in
# $RESULTS/camera-path (scripts/lib/vm.py uvc).
# shellcheck source=../vivid/guest-lib.sh
. "${0%/*}/../vivid/guest-lib.sh"
cd "$RESULTS" || exit 1
# shellcheck disable=SC2153  # SNAPSHOT is set by init, not misspelt
snapshot="$SNAPSHOT"
camera=$(cat camera-path)
say() { echo "[$(uptime_s)] $*"; }
since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }'; }
echo "cases start at $(uptime_s) s"
# Two emulated CPUs. This script and every program it starts run on CPU 0, and
# the camera's streaming thread alone on CPU 1: a camera's work is not the
# machine's, and on one CPU it took a third of it. The camera's control thread
# stays on CPU 0 with the programs whose requests it answers: it must read the
# data of a control request before the next request arrives (gadgetfs drops it
# then), which a real-time thread is sure of only on the requester's own CPU.
taskset -p -c 0 $$ > /dev/null

mkdir -p /run/gadget
mount -t gadgetfs gadgetfs /run/gadget || { say "cannot mount gadgetfs"; exit 1; }
say "UDC: $(ls /sys/class/udc)"

# The camera's capture node: uvcvideo also makes a metadata node, whose index is 1.
capture_node() {
    for d in /sys/class/video4linux/video*; do
        [ -e "$d/index" ] && [ "$(cat "$d/index")" = 0 ] && { echo "/dev/${d##*/}"; return; }
    done
}
plugged=
unplug() {
    [ -n "$plugged" ] || return 0
    kill "$plugged" 2> /dev/null
    wait "$plugged" 2> /dev/null
    plugged=
    # uvcvideo reuses the numbers: the old node goes before the next camera comes.
    i=0
    while [ -n "$(capture_node)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
}
# plug NAME [FAULT...]: a new camera with those faults; its log is NAME.camera.log.
# The camera logs to tmpfs: its control thread must never wait on the results share.
# The kernel's own requests while it sets a new camera up come from a worker on
# either CPU, so a control request's data can still be lost then (the camera
# logs "is lost" and stalls): such a camera is unplugged and plugged once more.
plug() {
    name=$1
    shift
    for attempt in 1 2; do
        unplug
        start=$(uptime_s)
        log="/run/tmp/$name.camera.log"
        rm -f "$log"
        "$camera" -d /run/gadget -l "$log" "$@" &
        plugged=$!
        i=0
        node=
        while [ -z "$node" ] && [ $i -lt 300 ] && ! grep -q "is lost" "$log" 2> /dev/null; do
            sleep 0.1
            node=$(capture_node)
            i=$((i + 1))
        done
        say "camera $name ($*): ${node:-no capture node} after $(since "$start") s"
        if [ -n "$node" ]; then
            for task in /proc/"$plugged"/task/*; do
                [ "${task##*/}" = "$plugged" ] || taskset -p -c 1 "${task##*/}" > /dev/null
            done
            return 0
        fi
        grep -q "is lost" "$log" 2> /dev/null || break
        cp "$log" "$name.camera.log.$attempt"
    done
    cp "$log" . 2> /dev/null
    unplug
    return 1
}
# snap NAME [ENV=VALUE...] -- ARGS...: the program with the library's log, in a
# folder of its own so that anything it leaves shows.
snap() {
    name=$1
    shift
    settings=
    while [ "$1" != -- ]; do settings="$settings $1"; shift; done
    shift
    mkdir -p "saved/$name"
    printf '%s\n' "$@" > "$name.args"
    # A program that hangs is ended after 60 s (exit 124), and the other cases still run.
    # shellcheck disable=SC2086  # settings are words for env
    (cd "saved/$name" && env ESCAPI_V4L2_LOG=1 $settings /usr/bin/time -f "%e" \
        -o "$RESULTS/$name.time" timeout 60 "$snapshot" "$@" > "$RESULTS/$name.out" \
        2> "$RESULTS/$name.err")
    echo $? > "$name.rc"
    say "snap $name: exit $(cat "$name.rc") after $(tail -n1 "$name.time") s"
}
keep_camera_log() { cp "/run/tmp/$1.camera.log" . 2> /dev/null; }

# 1. A good camera: what uvcvideo makes of it, and both formats at both sizes.
plug good || { dmesg > dmesg.txt; exit 1; }
v4l2-ctl -d "$node" --all > driver.txt 2>&1
v4l2-ctl -d "$node" --list-formats-ext > formats.txt 2>&1
snap yuyv-640x480 -- yuyv-640x480.png 0 640 480
snap mjpeg-640x480 ESCAPI_V4L2_PIXELFORMAT=MJPG -- mjpeg-640x480.png 0 640 480
snap yuyv-1280x720 ESCAPI_V4L2_PIXELFORMAT=YUYV -- yuyv-1280x720.png 0 1280 720
snap mjpeg-1280x720 -- mjpeg-1280x720.png 0 1280 720
snap default-size -- default-size.png 0

# 2. Time to a JPEG, ours and fswebcam's in turn on the same camera: fswebcam
# as it comes (one frame) and skipping nine first (ten frames, as ours).
# fswebcam PEER SIZE ROUND [OPTION...]
fswebcam_run() {
    peer=$1 size=$2 round=$3
    shift 3
    /usr/bin/time -f "%e" -o "$peer-$size-$round.time" \
        fswebcam -d "$node" -r "$size" --no-banner "$@" "$peer-$size-$round.jpg" \
        > "$peer-$size-$round.out" 2>&1
    echo $? > "$peer-$size-$round.rc"
}
# The usage report alone (the program started, the library loaded, the cameras
# counted) shows how much of our time is the start. The program as the package
# links it, where the host built it (packaged-path), runs in turn too.
packaged=$(cat packaged-path 2> /dev/null)
for round in 1 2 3; do
    /usr/bin/time -f "%e" -o "usage-$round.time" "$snapshot" > "usage-$round.out" 2>&1
    for size in 640x480 1280x720; do
        snap "jpeg-$size-$round" -- "jpeg-$size-$round.jpg" 0 "${size%x*}" "${size#*x}"
        if [ -x "$packaged" ]; then
            plain=$snapshot
            snapshot=$packaged
            snap "packaged-$size-$round" -- "packaged-$size-$round.jpg" 0 "${size%x*}" "${size#*x}"
            snapshot=$plain
        fi
        fswebcam_run fswebcam "$size" "$round"
        fswebcam_run fswebcam-skip9 "$size" "$round" -S 9
    done
done
keep_camera_log good

# 3. Faults, a camera each. Frame numbers count from the stream's first frame;
# uvcvideo numbers its buffers the same way.
# The ERR bit on every other frame from frame 4 (those frames black): uvcvideo
# drops them by default, and with nodrop=1 hands them on flagged as errors.
plug error-bit err=4/2 && snap error-bit -- error-bit.png 0 640 480
keep_camera_log error-bit
echo 1 > /sys/module/uvcvideo/parameters/nodrop
plug error-flag err=4/2 && snap error-flag -- error-flag.png 0 640 480
keep_camera_log error-flag
# Every other frame from frame 4 ends halfway: a short YUYV frame comes flagged
# (nodrop=1), a short JPEG as a good frame that is cut.
plug short-yuyv short=4/2 && snap short-yuyv -- short-yuyv.png 0 640 480
keep_camera_log short-yuyv
echo 0 > /sys/module/uvcvideo/parameters/nodrop
plug short-mjpeg short=4/2 &&
    snap short-mjpeg ESCAPI_V4L2_PIXELFORMAT=MJPG -- short-mjpeg.png 0 640 480
keep_camera_log short-mjpeg
# The camera stops halfway through frame 3, or leaves the bus there.
plug stop stop=3 && snap stop -- stop.png 0 640 480
keep_camera_log stop
plug unplug unplug=3 && snap unplug -- unplug.png 0 640 480
plugged=  # gone by itself
keep_camera_log unplug
plug no-huffman nodht &&
    snap no-huffman ESCAPI_V4L2_PIXELFORMAT=MJPG -- no-huffman.png 0 640 480
keep_camera_log no-huffman
# JPEGs followed by 4000 stale bytes (as an earlier, longer frame leaves in a
# buffer), or by 4000 zeros.
plug padded-mjpeg pad=4000 &&
    snap padded-mjpeg ESCAPI_V4L2_PIXELFORMAT=MJPG -- padded-mjpeg.png 0 640 480
keep_camera_log padded-mjpeg
plug zero-padded-mjpeg zeros=4000 &&
    snap zero-padded-mjpeg ESCAPI_V4L2_PIXELFORMAT=MJPG -- zero-padded-mjpeg.png 0 640 480
keep_camera_log zero-padded-mjpeg
# A slow auto-exposure: 36 frames (1.2 s) from black to the full picture; the
# same with the library's exposure hold turned off, and a ramp of 150 frames (5 s).
plug exposure-ramp dark=36 && snap exposure-ramp -- exposure-ramp.png 0 640 480
keep_camera_log exposure-ramp
plug exposure-ramp-no-hold dark=150 &&
    snap exposure-ramp-no-hold ESCAPI_V4L2_EXPOSURE_HOLD=0 -- exposure-ramp-no-hold.png 0 640 480
keep_camera_log exposure-ramp-no-hold
unplug
dmesg > dmesg.txt
echo "cases end at $(uptime_s) s"
