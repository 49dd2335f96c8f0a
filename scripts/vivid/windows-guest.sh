#!/bin/sh
# Runs inside the camera test guest: the Windows cases. The real snapshot.exe
# with our DirectShow escapi.dll under Wine, whose capture filter reaches vivid
# through V4L2. scripts/vivid/windows-prefixes.sh listed the builds in
# $RESULTS/windows-builds.txt, one "ARCH BIN_DIR WINE WINESERVER PREFIX [ROOT]"
# a line (ROOT: the i386 root that 32-bit Wine runs from), and made their Wine
# prefixes. Every case leaves ARCH-NAME.out, .err and .rc in $RESULTS.
cd "$RESULTS" || exit 1
# /tmp is the host's, read-only (and may hold the checkout): temporary files,
# wineserver's socket (Debian's Wine puts it under $TMPDIR) and fontconfig's
# cache, which Wine's start wants writable, go to the tmpfs under /run that
# init made.
export TMPDIR="${TMPDIR:-/run/tmp}"
export XDG_CACHE_HOME="$TMPDIR/cache" WINEDEBUG=-all ESCAPI_DSHOW_LOG=1
uptime_s() { cut -d' ' -f1 /proc/uptime; }
say() { echo "[$(uptime_s) s] $*"; }

# run ARCH NAME ARGS...: snapshot.exe of ARCH with ARGS, from $RESULTS.
run() {
    arch=$1 name=$2
    shift 2
    start=$(uptime_s)
    in_root "$wine" "$bin/snapshot.exe" "$@" < /dev/null > "$arch-$name.out" 2> "$arch-$name.err"
    echo $? > "$arch-$name.rc"
    say "$arch $name: exit $(cat "$arch-$name.rc"), $(awk -v a="$start" -v b="$(uptime_s)" \
        'BEGIN { printf "%.1f", b - a }') s"
}

# in_root COMMAND...: COMMAND in the build's root (if any), in this folder.
in_root() {
    if [ -n "$root" ]; then
        # shellcheck disable=SC2016  # the inner shell expands $0 and $@
        chroot "$root" /bin/sh -c 'cd "$0" && exec "$@"' "$PWD" "$@"
    else
        "$@"
    fi
}

load_vivid() {
    insmod "$MODULES/vivid.ko" "$@" || exit 1
    # Wine opens /dev/videoN through libv4l2 as soon as it enumerates.
    sleep 1
}

pattern() {  # pattern NAME: sets vivid's test pattern by its menu name
    index=$(v4l2-ctl -d /dev/video0 -L | awk -v name="$1" -F': ' \
        '$2 == name { gsub(/[^0-9]/, "", $1); print $1; exit }')
    v4l2-ctl -d /dev/video0 -c test_pattern="$index",osd_text_mode=2
}

cases() {  # cases ARCH
    arch=$1
    load_vivid n_devs=1 node_types=0x1 num_inputs=1 input_types=0x0
    v4l2-ctl -d /dev/video0 -L > "$arch-controls.txt" 2>&1
    run "$arch" count-webcam
    pattern "100% Colorbar"
    run "$arch" bars-640x480 "$arch-bars-640x480.png" 0 640 480
    run "$arch" bars-320x240 "$arch-bars-320x240.png" 0 320 240
    run "$arch" bars-1280x720 "$arch-bars-1280x720.png" 0 1280 720
    # Without the library's log nothing reaches standard error, libswscale's messages
    # included (a size that is cropped, by less than the crop line's threshold, and scaled).
    (
        ESCAPI_DSHOW_LOG=
        run "$arch" quiet-1000x560 "$arch-quiet-1000x560.png" 0 1000 560
        # but a crop that loses a fifth of the view is said.
        run "$arch" crop-1000x700 "$arch-crop-1000x700.png" 0 1000 700
    )
    # Bars that run top to bottom: a picture upside down shows black on top.
    pattern "Horizontal 100% Colorbar"
    run "$arch" upright-640x480 "$arch-upright-640x480.png" 0 640 480
    # The same through the V4L2 library, which shows how vivid draws them.
    "$BINDIR/snapshot" "linux-upright-640x480.png" 0 640 480 < /dev/null \
        > linux-upright-640x480.out 2>&1
    echo $? > linux-upright-640x480.rc
    # Another process streams from the camera while the program asks for it.
    v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1000000 < /dev/null \
        > /dev/null 2> holder.err &
    holder=$!
    sleep 2
    run "$arch" busy "$arch-busy.png" 0
    kill "$holder"
    wait "$holder" 2> /dev/null
    run "$arch" beyond "$arch-beyond.png" 1
    rmmod vivid
    load_vivid n_devs=2
    run "$arch" count-default
    rmmod vivid
}

# table ARCH WINDOWS_BUILD: what the host could not run itself: the end-to-end
# table (the same test binary and cases as on the host, the DLL search and the
# largest frame among them) against the build's program and virtual camera,
# through scripts/windows/wine.sh as on the host. It leaves ARCH-e2e.out and
# .rc, and a report per shard, ARCH-e2e.N.xml.
wine_sh() { bash "$SCRIPTS/windows/wine.sh" "$@"; }
table() {
    arch=$1 build=$2
    start=$(uptime_s)
    # In as many shards side by side as the guest has CPUs: each case is mostly Wine
    # starting a program, one emulated CPU's work.
    shards=$(nproc)
    echo "$shards" > "$arch-e2e.shards"
    shard=0
    while [ "$shard" -lt "$shards" ]; do
        (
            GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
                SNAPSHOT_E2E_PROGRAM=$build/bin/snapshot.exe \
                SNAPSHOT_E2E_LIBRARIES=$build/virtual_camera SNAPSHOT_E2E_LIBRARY_NAME=escapi.dll \
                SNAPSHOT_E2E_RUNNER="bash $SCRIPTS/windows/wine.sh run wine32 $WINEPREFIX" \
                timeout 2400 "$BINDIR/../tests/snapshot_e2e_tests" \
                --gtest_output="xml:$RESULTS/$arch-e2e.$shard.xml" \
                < /dev/null > "$arch-e2e.$shard.out" 2>&1
            echo $? > "$arch-e2e.$shard.rc"
        ) &
        shard=$((shard + 1))
    done
    wait
    status=0 shard=0
    : > "$arch-e2e.out"
    while [ "$shard" -lt "$shards" ]; do
        cat "$arch-e2e.$shard.out" >> "$arch-e2e.out"
        shard_status=$(cat "$arch-e2e.$shard.rc" 2> /dev/null || echo 1)
        [ "$shard_status" = 0 ] || status=$shard_status
        shard=$((shard + 1))
    done
    echo "$status" > "$arch-e2e.rc"
    say "$arch e2e table: exit $(cat "$arch-e2e.rc"), $(awk -v a="$start" -v b="$(uptime_s)" \
        'BEGIN { printf "%.1f", b - a }') s"
}

say "windows cases start"
SCRIPTS=$(cd "$(dirname "$0")/.." && pwd)
while read -r arch bin wine wineserver prefix root guest_table; do
    [ -n "$arch" ] || continue
    export WINEPREFIX="$prefix"
    if [ -n "$root" ]; then
        # What 32-bit Wine needs of the guest, at the same paths in its root.
        for dir in /proc /sys /dev /tmp "$TMPDIR" "$RESULTS" "$(dirname "$bin")"; do
            mount --rbind "$dir" "$root$dir" || exit 1
        done
    fi
    if [ -n "$guest_table" ]; then
        # The host could not make this prefix; wine.sh start keeps a server up.
        wine_sh start wine32 "$prefix" < /dev/null > "$arch-start.out" 2>&1
        echo $? > "$arch-start.rc"
        say "$arch prefix made: exit $(cat "$arch-start.rc")"
    else
        # One server for all the cases of an arch: Wine's start-up once.
        in_root "$wineserver" -p < /dev/null
    fi
    cases "$arch"
    [ -n "$guest_table" ] && table "$arch" "$(dirname "$bin")"
    in_root "$wineserver" -k
    say "$arch done"
done < ./windows-builds.txt
say "windows cases end"
