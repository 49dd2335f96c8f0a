# shellcheck shell=sh
# The helpers the camera test guests' scripts share (scripts/vivid/guest.sh,
# pipewire-guest.sh, scripts/uvc/guest.sh). Sourced from beside the guest
# script: on the host's root the checkout's copy, in another root the one that
# the boot put in the payload beside it (scripts/lib/vm.py vivid-arm64).
# Defines functions only; each case writes into the current folder ($RESULTS).
#
#   uptime_s                   the guest's uptime in seconds (the guest's clock for marks)
#   run NAME COMMAND...        COMMAND's output in NAME.out and NAME.err, its status in NAME.rc
#   run_timed NAME COMMAND...  as run, with no input, and its wall seconds in NAME.time

uptime_s() { cut -d' ' -f1 /proc/uptime; }

run() {
    name=$1
    shift
    "$@" > "$name.out" 2> "$name.err"
    echo $? > "$name.rc"
}

run_timed() {
    name=$1
    shift
    /usr/bin/time -f "%e" -o "$name.time" "$@" > "$name.out" 2> "$name.err" < /dev/null
    echo $? > "$name.rc"
}
