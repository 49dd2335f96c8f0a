#!/bin/bash
# Wine for the Windows tests: one prefix and one wine server kept up for every
# case of a run, the end-to-end tests' runner, and the cases of the Windows
# test programs that need a folder of their own. tests/platforms/CMakeLists.txt
# calls it.
#
#   wine.sh start ARCH PREFIX     installs Wine, makes PREFIX, keeps a server up
#   wine.sh stop ARCH PREFIX      ends that server
#   wine.sh run ARCH PREFIX PROGRAM [ARGS...]
#                                 runs a Windows program there (the end-to-end
#                                 tests' runner)
#   wine.sh can-run ARCH          exit status 0 when this machine can run ARCH
#   wine.sh root wine32           makes the i386 root (also where this machine
#                                 cannot run it: the VM can)
#   wine.sh save-case ARCH PREFIX CASE BUILD
#                                 one case of BUILD's tests of the Windows save
#                                 (platform/tests), in an empty folder
#   wine.sh apartment-case ARCH PREFIX CASE BUILD
#                                 one case of the COM apartment around BUILD's
#                                 DirectShow escapi.dll (dshow_camera/tests)
# ARCH is wine64 (the host's wine64, for build-win64) or wine32 (32-bit Wine
# from an i386 Debian root kept in the cache, for build-win32). When this
# machine cannot run ARCH, start leaves the reason in PREFIX.skipped and exits
# 77, and the other commands skip with that reason.
set -uo pipefail
# shellcheck source=../lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

export WINEDEBUG=-all
WINESERVER=/usr/lib/wine/wineserver
I386_ROOT=

# A static i386 program of 96 bytes that only exits with status 42 (mov eax, 1;
# mov ebx, 42; int 0x80): whether this kernel runs 32-bit x86 code at all
# (CONFIG_IA32_EMULATION), which differs from one machine to the next.
# SNAPSHOT_I386_CODE=off makes the host act as one that runs none, so that the
# VM's 32-bit run can be tried on a machine that does.
runs_i386_code() {
    local probe status
    [[ ${SNAPSHOT_I386_CODE:-} == off ]] && return 1
    probe=$(mktemp "${TMPDIR:-/tmp}/i386-probe.XXXXXX")
    printf '%b' '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
        '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
        '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
        '\x00\x00\x00\x00' \
        '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
        '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
        '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' > "$probe"
    chmod +x "$probe"
    "$probe" 2> /dev/null
    status=$?
    rm -f "$probe"
    [[ $status == 42 ]]
}

# in_i386_root COMMAND...: runs COMMAND in the i386 root, in the current folder,
# with /proc, /sys, /dev, /tmp, the checkout and the prefix's folder bound at
# their own paths, in a mount namespace of its own (nothing stays mounted).
# The namespace is a slave of this one, so that what is mounted later in those
# folders (a test's small disk) reaches the wine server started before it, as
# long as the folder's mount is shared (share_temporary_folder).
in_i386_root() {
    local binds=(/proc /sys /dev /tmp) dir
    for dir in "$SNAPSHOT_ROOT" "$(dirname "$WINEPREFIX")" ${TMPDIR:+"$TMPDIR"}; do
        [[ " ${binds[*]} " == *" $dir "* ]] || binds+=("$dir")
    done
    # shellcheck disable=SC2016  # the inner shells expand their own arguments
    unshare --mount --propagation slave -- /bin/bash -c '
        root=$1 cwd=$2 count=$3
        shift 3
        for dir in "${@:1:count}"; do
            mkdir -p "$root$dir" && mount --rbind "$dir" "$root$dir" || exit 125
        done
        shift "$count"
        exec chroot "$root" /bin/sh -c '\''cd "$0" && exec "$@"'\'' "$cwd" "$@"
    ' bash "$I386_ROOT" "$PWD" "${#binds[@]}" "${binds[@]}" "$@"
}

# wine [ARGS...]: the arch's Wine loader.
wine() {
    if [[ -n $I386_ROOT ]]; then
        in_i386_root /usr/lib/wine/wine "$@"
    else
        /usr/lib/wine/wine64 "$@"
    fi
}
wineserver() {
    if [[ -n $I386_ROOT ]]; then
        in_i386_root "$WINESERVER" "$@"
    else
        "$WINESERVER" "$@"
    fi
}

# The i386 root with 32-bit Wine: the packages of wine32 and libv4l-0 (no
# recommends) unpacked by mmdebstrap, without running any of their scripts, so
# that a machine that cannot run 32-bit code makes it as well (in 25 s) and the
# VM runs it. Of what the scripts would do, Wine needs two things: the loader's
# cache of libraries (the host's ldconfig reads i386 libraries too) and zlib1.dll
# copied among Wine's own DLLs with the mark that makes it a built-in one, as
# libwine's configure step does. Nothing of the host's packages changes. Made
# once, in the cache.
make_i386_root() {
    [[ -f $I386_ROOT/.ready ]] && return 0
    local begin=$SECONDS log=$I386_ROOT.log
    need_packages mmdebstrap || return 1
    echo "making the i386 root in $I386_ROOT (about half a minute)"
    find "$I386_ROOT" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf --one-file-system {} +
    # mmdebstrap wants an empty folder, and the root's holds its lock.
    local part=$I386_ROOT.part
    rm -rf --one-file-system "$part"
    mmdebstrap --variant=extract --arch=i386 --include=dash,wine32,libv4l-0 \
        --aptopt='APT::Install-Recommends "false"' bookworm "$part" \
        "${SNAPSHOT_DEBIAN_MIRROR:-http://deb.debian.org/debian}" > "$log" 2>&1 ||
        { tail -20 "$log"; return 1; }
    find "$part" -mindepth 1 -maxdepth 1 -exec mv -t "$I386_ROOT" {} + && rmdir "$part" || return 1
    echo 'include /etc/ld.so.conf.d/*.conf' > "$I386_ROOT/etc/ld.so.conf"
    ldconfig -r "$I386_ROOT" || return 1
    local wine_dlls=$I386_ROOT/usr/lib/i386-linux-gnu/wine
    builtin_dll "$I386_ROOT/usr/i686-w64-mingw32/lib/zlib1.dll" "$wine_dlls/i386-windows/zlib1.dll" &&
        builtin_dll "$I386_ROOT/usr/x86_64-w64-mingw32/lib/zlib1.dll" "$wine_dlls/x86_64-windows/zlib1.dll" ||
        return 1
    [[ -x $I386_ROOT/usr/lib/wine/wine && -f $wine_dlls/i386-windows/zlib1.dll ]] ||
        { echo "the i386 root has no 32-bit Wine"; return 1; }
    mkdir -p "$I386_ROOT"/{proc,sys,dev,tmp}
    touch "$I386_ROOT/.ready"
    echo "[time] i386 root made in $((SECONDS - begin)) s"
}

# builtin_dll FROM TO: FROM with "Wine builtin DLL" in the 32 bytes after its
# DOS header, which is how Wine tells its own DLLs from a program's.
builtin_dll() {
    [[ -f $1 && -d $(dirname "$2") ]] || return 0
    {
        head -c 64 "$1"
        printf 'Wine builtin DLL'
        head -c 16 /dev/zero
        tail -c +97 "$1"
    } > "$2"
}

# Mounts propagate only from a shared mount: where the temporary folder's is
# private (machines without systemd, the VM's guest), it is bound onto itself
# and made shared. That stays after the tests, and changes nothing else.
share_temporary_folder() {
    local dir=${TMPDIR:-/tmp}
    [[ $(findmnt -no PROPAGATION -T "$dir") == shared* ]] && return 0
    if ! mountpoint -q "$dir"; then
        mount --bind "$dir" "$dir" || return 1
    fi
    mount --make-shared "$dir"
}

# The VM sees the cache read-only: a root that is ready needs no lock.
need_i386_root() {
    [[ -f $I386_ROOT/.ready ]] || with_lock "$I386_ROOT" make_i386_root
}

skip_if_marked() {  # skip_if_marked: exits 77 with the reason start left
    if [[ -f $WINEPREFIX.skipped ]]; then
        echo "wine: skipped: $(cat "$WINEPREFIX.skipped")" >&2
        exit 77
    fi
}

skip_because() {  # skip_because REASON
    echo "$*" > "$WINEPREFIX.skipped"
    skip_if_marked
}

start() {
    rm -f "$WINEPREFIX.skipped"
    mkdir -p "$(dirname "$WINEPREFIX")"
    [[ $(dpkg --print-architecture) == amd64 ]] ||
        skip_because "Wine runs the Windows programs on amd64 hosts only"
    if [[ -n $I386_ROOT ]]; then
        runs_i386_code || skip_because "this kernel runs no 32-bit x86 code" \
            "(IA32 emulation is off), so 32-bit Wine cannot start here; the vivid VM" \
            "runs the 32-bit table instead (ctest -L vm)"
        need_i386_root && share_temporary_folder || return 1
    else
        need_packages wine64 || return 1
    fi
    wineserver -k 2> /dev/null
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    local begin=$SECONDS
    # Kept up (-p) until stop, so that each program start costs about a second
    # instead of Wine's start-up. Its output must not hold the runner's pipe open.
    wineserver -p < /dev/null > /dev/null 2>&1
    # The loader makes and initialises the new prefix itself before it runs
    # wineboot. "wineboot -i" would initialise it once more and start a second
    # service manager beside the first, after which every start of a service
    # fails after 3-10 s ("Service database locked", "Service request timeout"):
    # RpcSs among them, which each COM program then tries to start again.
    if ! WINEDLLOVERRIDES=mscoree,mshtml= wine wineboot < /dev/null > "$WINEPREFIX.log" 2>&1; then
        tail -20 "$WINEPREFIX.log"
        return 1
    fi
    # RpcSs, which the DirectShow library's COM calls need, started here once:
    # a prefix whose service manager does not answer fails now, with its reason,
    # instead of slowing every COM program down. Three tries, for a slow machine
    # where the manager is still starting the prefix's drivers.
    local rpcss tries=0
    until grep -qE 'started successfully|already running' <<< "${rpcss:-}"; do
        if ((++tries > 3)); then
            echo "wine: the prefix's service manager did not start RpcSs: $(tail -1 <<< "$rpcss")"
            return 1
        fi
        rpcss=$(LC_ALL=C wine net start RpcSs < /dev/null 2>&1 | tr -d '\r')
    done
    echo "[time] wineboot $((SECONDS - begin)) s"
}

stop() {
    [[ -f $WINEPREFIX.skipped ]] || wineserver -k 2> /dev/null
    return 0
}

run() {  # run PROGRAM [ARGS...]
    skip_if_marked
    wine "$@"
}

# One case of the Windows save's own tests, in an empty current folder of its
# own. For the sweep's link case the folder gets an hour-old symbolic link
# among the scratch folders, to a folder with a picture.* that is not the
# program's: Wine makes no junctions, but shows a link as a reparse point.
save_case() {  # save_case CASE BUILD
    local case=$1 build=$2 dir status
    skip_if_marked
    dir=$(mktemp -d "${TMPDIR:-/tmp}/save-case.XXXXXX")
    if [[ $case == sweep-follows-no-link ]]; then
        mkdir -p "$dir/tmp" "$dir/victim"
        printf "not the program's" > "$dir/victim/picture.png"
        ln -s ../victim "$dir/tmp/snapshot-scratch-5ca1ab1e"
        touch -d '1 hour ago' "$dir/victim"
        touch -h -d '1 hour ago' "$dir/tmp/snapshot-scratch-5ca1ab1e"
    fi
    (cd "$dir" && wine "$build/platform/tests/save_file_win32_tests.exe" "$case") | tr -d '\r'
    status=${PIPESTATUS[0]}
    rm -rf "$dir"
    return "$status"
}

# One case of the COM apartment around the DirectShow escapi.dll, with the DLL
# beside the test program in a folder of its own.
apartment_case() {  # apartment_case CASE BUILD
    local case=$1 build=$2 dir status
    skip_if_marked
    dir=$(mktemp -d "${TMPDIR:-/tmp}/apartment-case.XXXXXX")
    cp "$build/dshow_camera/dshow_apartment_tests.exe" "$build/bin/escapi.dll" "$dir/"
    (cd "$dir" && wine dshow_apartment_tests.exe "$case") | tr -d '\r'
    status=${PIPESTATUS[0]}
    sed 's/^/  library: /' "$dir/library.log" 2> /dev/null
    rm -rf "$dir"
    return "$status"
}

command=${1:-}
case ${2:-} in
    wine64) ;;
    wine32) I386_ROOT=$(snapshot_cache i386-root) ;;
    *) command=usage ;;
esac
export WINEPREFIX=${3:-}
case $command in
    start | stop) "$command" ;;
    root) [[ -n $I386_ROOT ]] && need_i386_root ;;
    can-run) [[ $(dpkg --print-architecture) == amd64 ]] && { [[ -z $I386_ROOT ]] || runs_i386_code; } ;;
    run) run "${@:4}" ;;
    save-case) save_case "${@:4}" ;;
    apartment-case) apartment_case "${@:4}" ;;
    *)
        sed -n '2,/^set /p' "$0" | sed '$d' >&2
        exit 2
        ;;
esac
