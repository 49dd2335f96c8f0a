#!/bin/sh
# Runs inside the camera test guest (scripts/lib/vm.py vivid-pipewire boots it): the capture
# library's cases with PipeWire and WirePlumber running over vivid. Two vivid webcams; the
# second shows horizontal bars, so a picture says which camera it came from.
# Every case leaves NAME.out, NAME.err, NAME.rc (and NAME.time, wall seconds) in $RESULTS.
# shellcheck source=guest-lib.sh
. "${0%/*}/guest-lib.sh"
cd "$RESULTS" || exit 1
snapshot="$BINDIR/snapshot"
list="$BINDIR/list-cameras"

mark() { echo "$(uptime_s) $*" >> marks.txt; }
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds, for SECONDS at most
    end=$(awk -v now="$(uptime_s)" -v s="$1" 'BEGIN { print now + s }')
    shift
    while ! "$@" > /dev/null 2>&1; do
        awk -v now="$(uptime_s)" -v end="$end" 'BEGIN { exit !(now < end) }' || return 1
        sleep 0.2
    done
}
camera_node() {  # the PipeWire node id of /dev/videoN
    pw-cli ls Node | awk -v path="\"v4l2:$1\"" \
        '/^\tid /{ id = $2 } $1 == "object.path" && $3 == path { print id }' | tr -d , | head -1
}
mark cases-start

insmod "$MODULES/vivid.ko" n_devs=2 node_types=0x1,0x1 num_inputs=1,1 input_types=0x0,0x0 || exit 1
v4l2-ctl -d /dev/video0 -c test_pattern=1,osd_text_mode=2
index=$(v4l2-ctl -d /dev/video1 -L | awk -F': ' '$2 == "Horizontal 100% Colorbar" {
    gsub(/[^0-9]/, "", $1); print $1; exit }')
v4l2-ctl -d /dev/video1 -c test_pattern="$index",osd_text_mode=2
mark vivid-loaded

# 1. No PipeWire server: V4L2 as before, also when a runtime folder is set.
export XDG_RUNTIME_DIR=/run/user/0
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
run_timed off-auto env ESCAPI_V4L2_LOG=1 "$snapshot" off-auto.png 0 640 480
run_timed off-forced env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=pipewire "$snapshot" off-forced.png 0
run_timed bad-backend env ESCAPI_BACKEND=pipwire "$snapshot" bad-backend.png 0
run_timed bad-backend-count env ESCAPI_BACKEND=PipeWire "$snapshot"
mark no-server-done

# 2. A D-Bus session bus, PipeWire and WirePlumber, as on a desktop. WirePlumber 0.4 ends
# without a session bus and when its Bluetooth part finds no logind: it gets the bus and no
# Bluetooth. Idle cameras are suspended after 1 s instead of 5 s, so the cases follow closer.
export HOME=/run/home XDG_CONFIG_HOME=/run/home/config XDG_STATE_HOME=/run/home/state
export XDG_CACHE_HOME=/run/home/cache
config=$XDG_CONFIG_HOME/wireplumber
mkdir -p "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$config/bluetooth.lua.d" "$config/main.lua.d"
mkdir -p /dev/shm && mount -t tmpfs -o mode=1777 tmpfs /dev/shm
echo 'bluez_monitor.enabled = false' > "$config/bluetooth.lua.d/80-no-bluez.lua"
printf 'alsa_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
    > "$config/main.lua.d/80-cameras-only.lua"
cat > "$config/main.lua.d/80-suspend-soon.lua" << 'EOF'
table.insert(v4l2_monitor.rules, {
  matches = { { { "node.name", "matches", "v4l2_input.*" } } },
  apply_properties = { ["session.suspend-timeout-seconds"] = 1 },
})
EOF
dbus-daemon --session --fork --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-pid=3 3> dbus.pid
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
pipewire > pipewire.log 2>&1 &
pipewire=$!
wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"
mark pipewire-socket
wireplumber > wireplumber.log 2>&1 &
wireplumber=$!
# shellcheck disable=SC2016 # expanded by that shell, each try
wait_for 30 sh -c '[ "$(pw-cli ls Node | grep -c Video/Source)" -ge 2 ]'
mark camera-nodes
pw-dump > nodes.json 2> /dev/null
node0=$(camera_node /dev/video0)
echo "$node0" > node0.txt
sleep 1.5  # WirePlumber suspends the nodes once it has probed them

# 3. Through PipeWire, no other client: forced, and the direct path beside it.
run_timed pw-forced env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=pipewire \
    "$snapshot" pw-forced.png 0 640 480
sleep 1.5
# LD_DEBUG=libs: the loader names each library it loads.
run_timed pw-forced-scaled env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=pipewire LD_DEBUG=libs \
    "$snapshot" pw-forced-scaled.png 0 360 360
sleep 1.5
run_timed idle-auto env ESCAPI_V4L2_LOG=1 LD_DEBUG=libs "$snapshot" idle-auto.png 0 640 480
run_timed idle-v4l2 env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=v4l2 "$snapshot" idle-v4l2.png 0 640 480
mark forced-done

# 4. Another client streams from camera 0 through PipeWire at 640x360 until it is told to stop
# (-e: an interrupt ends its stream cleanly): the default run shares its stream, and so does the
# forced one that asks for another size; the forced V4L2 run finds the camera busy.
gst-launch-1.0 -e -v pipewiresrc path="$node0" \
    ! video/x-raw,format=YUY2,width=640,height=360,framerate=25/1 \
    ! identity silent=false ! fakesink sync=false > other.log 2>&1 &
other=$!
(
    sleep 300
    kill -9 "$other"
) 2> /dev/null &
guard=$!
# shellcheck disable=SC2016 # expanded by that shell, each try
wait_for 30 sh -c 'grep -q chain other.log || ! kill -0 "$0"' "$other"
mark other-streaming
run_timed share-v4l2 env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=v4l2 "$snapshot" share-v4l2.png 0 640 480
# As from cron or an ssh session without a runtime folder: no server in sight, the busy line.
run_timed share-no-runtime env -u XDG_RUNTIME_DIR ESCAPI_V4L2_LOG=1 LD_DEBUG=libs \
    "$snapshot" share-no-runtime.png 0
run_timed share-auto env ESCAPI_V4L2_LOG=1 "$snapshot" share-auto.png 0 640 480
run_timed share-forced env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=pipewire \
    "$snapshot" share-forced.png 0 1280 720
mark shared-done
kill -INT "$other"
wait "$other"
echo $? > other.rc
kill "$guard" 2> /dev/null
mark other-done
sleep 1.5

# 5. A direct V4L2 streamer holds camera 0: PipeWire's node cannot start, and the program gives
# the busy line after the library's deadline.
v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=100000 --stream-to=/dev/null \
    > holder.log 2>&1 &
holder=$!
sleep 2
run_timed held-auto env ESCAPI_V4L2_LOG=1 "$snapshot" held-auto.png 0 640 480
run_timed held-forced env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=pipewire "$snapshot" held-forced.png 0
kill "$holder"
wait "$holder" 2> /dev/null
mark held-done
sleep 1.5

# 6. No camera node in sight, as in a sandbox: an empty /dev in a mount namespace.
# shellcheck disable=SC2016 # $0 is the program, expanded inside the namespace
run_timed sandbox env ESCAPI_V4L2_LOG=1 unshare -m sh -c \
    'mount -t tmpfs none /dev && ls -A /dev > sandbox-dev.txt && exec "$0" sandbox.png 0 640 480' \
    "$snapshot"
sleep 1.5

# 7. Both cameras, numbered and named alike through either back end.
run_timed list-v4l2 env ESCAPI_BACKEND=v4l2 "$list"
run_timed list-pipewire env ESCAPI_BACKEND=pipewire "$list"
run_timed count-v4l2 env ESCAPI_BACKEND=v4l2 "$snapshot"
run_timed count-pipewire env ESCAPI_BACKEND=pipewire "$snapshot"
run_timed second-v4l2 env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=v4l2 \
    "$snapshot" second-v4l2.png 1 640 480
run_timed second-pipewire env ESCAPI_V4L2_LOG=1 ESCAPI_BACKEND=pipewire \
    "$snapshot" second-pipewire.png 1 640 480
mark cameras-done

kill "$wireplumber" "$pipewire" "$(cat dbus.pid)" 2> /dev/null
wait "$wireplumber" "$pipewire" 2> /dev/null
mark cases-end
