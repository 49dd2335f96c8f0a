#!/bin/bash
# Wine for the Windows tests: one prefix and one wine server kept up for every
# case of a run, and the cases that only Wine can show (where the program finds
# escapi.dll). tests/platforms/CMakeLists.txt calls it.
#
#   wine.sh start ARCH PREFIX     installs Wine, makes PREFIX, keeps a server up
#   wine.sh stop ARCH PREFIX      ends that server
#   wine.sh run ARCH PREFIX PROGRAM [ARGS...]
#                                 runs a Windows program there (the end-to-end
#                                 tests' runner)
#   wine.sh dll-search ARCH PREFIX CASE BUILD
#                                 one case of the DLL search against BUILD's
#                                 program: beside, nowhere, path, snapshot, or
#                                 current-folder (shown, not judged)
# ARCH is wine64. When this machine cannot run ARCH, start leaves the reason in
# PREFIX.skipped and exits 77, and the other commands skip with that reason.
set -uo pipefail
# shellcheck source=../lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=-all

skip_if_marked() {  # skip_if_marked: exits 77 with the reason start left
    if [[ -f $WINEPREFIX.skipped ]]; then
        echo "wine: skipped: $(cat "$WINEPREFIX.skipped")" >&2
        exit 77
    fi
}

start() {
    rm -f "$WINEPREFIX.skipped"
    if [[ $(dpkg --print-architecture) != amd64 ]]; then
        echo "Wine runs the x86-64 program on amd64 hosts only" > "$WINEPREFIX.skipped"
        skip_if_marked
    fi
    need_packages wine64 || return 1
    "$WINESERVER" -k 2> /dev/null
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    local begin=$SECONDS
    # Kept up (-p) until stop, so that each program start costs about a second
    # instead of Wine's start-up. Its output must not hold the runner's pipe open.
    "$WINESERVER" -p < /dev/null > /dev/null 2>&1
    if ! WINEDLLOVERRIDES=mscoree,mshtml= "$WINE" wineboot -i < /dev/null > "$WINEPREFIX.log" 2>&1; then
        tail -20 "$WINEPREFIX.log"
        return 1
    fi
    echo "[time] wineboot $((SECONDS - begin)) s"
}

stop() {
    [[ -f $WINEPREFIX.skipped ]] || "$WINESERVER" -k 2> /dev/null
    return 0
}

run() {  # run PROGRAM [ARGS...]
    skip_if_marked
    exec "$WINE" "$@"
}

# Folders: prog/ holds the program (and escapi.dll when the case puts it there),
# cwd/ is the current folder, lib/ is a folder on PATH (WINEPATH).
run_case() {  # run_case DIR [ARGS...]: sets OUT (CR removed) and STATUS
    local dir=$1
    shift
    OUT=$(cd "$dir/cwd" && VCAM_DEVICES=3 WINEPATH="$dir/lib" "$WINE" ../prog/snapshot.exe "$@" |
        tr -d '\r'
        exit "${PIPESTATUS[0]}")
    STATUS=$?
}
device_count_is() {  # device_count_is COUNT: the usage report ended with it, status 1
    [[ $(tail -1 <<< "$OUT") == "   $1" && $STATUS == 1 ]] || {
        echo "status $STATUS, last line '$(tail -1 <<< "$OUT")', want '   $1'"
        return 1
    }
}

dll_search() {  # dll_search CASE BUILD
    local case=$1 build=$2 dir
    skip_if_marked
    dir=$(mktemp -d "${TMPDIR:-/tmp}/dll-search.XXXXXX")
    # shellcheck disable=SC2064  # the folder is known now
    trap "rm -rf '$dir'" EXIT
    mkdir -p "$dir/prog" "$dir/cwd" "$dir/lib"
    cp "$build/bin/snapshot.exe" "$dir/prog/"
    local dll=$build/virtual_camera/escapi.dll
    case $case in
        beside)  # found beside the program from another current folder
            cp "$dll" "$dir/prog/"
            run_case "$dir"
            device_count_is 3
            ;;
        nowhere)  # no escapi.dll anywhere: device count 0
            run_case "$dir"
            device_count_is 0
            ;;
        path)  # found in a folder on PATH
            cp "$dll" "$dir/lib/"
            run_case "$dir"
            device_count_is 3
            ;;
        snapshot)  # a snapshot run from another folder saves into the current folder
            cp "$dll" "$dir/prog/"
            run_case "$dir" shot.bmp 0 64 48
            [[ $OUT == "Args: shot.bmp - 0 - 64 - 48" && $STATUS == 0 && -s $dir/cwd/shot.bmp &&
                $(head -c 2 "$dir/cwd/shot.bmp") == BM && ! -e $dir/prog/shot.bmp ]] || {
                echo "status $STATUS, output '$OUT'"
                return 1
            }
            ;;
        current-folder)
            # Windows leaves the current folder out after SetDllDirectoryA("");
            # Wine 8 takes "" as "unset" and still searches it: shown, not judged.
            cp "$dll" "$dir/cwd/"
            run_case "$dir"
            echo "escapi.dll only in the current folder gives device count" \
                "'$(tail -1 <<< "$OUT" | tr -d ' ')' under Wine (Windows: 0)"
            ;;
        *)
            echo "no such case: $case"
            return 2
            ;;
    esac
}

command=${1:-}
case ${2:-} in
    wine64) ;;
    *) command=usage ;;
esac
export WINEPREFIX=${3:-}
case $command in
    start | stop) "$command" ;;
    run) run "${@:4}" ;;
    dll-search) dll_search "${@:4}" ;;
    *)
        sed -n '2,/^set /p' "$0" | sed '$d' >&2
        exit 2
        ;;
esac
