#!/bin/bash
# Builds the Windows programs, checks the 32-bit build's binary form and
# compile-time layout checks, and runs the end-to-end tests against the 64-bit
# build under Wine, plus Wine-only DLL search cases.
#
# usage: scripts/windows-test.sh      (as root on Debian 12; ends with "N passed, M failed")
#
# The end-to-end test binary is the Linux one from the native build in build/
# (SNAPSHOT_NATIVE_BUILD moves it); it is configured and built when missing.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_ROOT=${WINDOWS_BUILD_ROOT:-$ROOT}
NATIVE=${SNAPSHOT_NATIVE_BUILD:-$ROOT/build}
WIN32_BUILD=$BUILD_ROOT/build-win32
WIN64_BUILD=$BUILD_ROOT/build-win64
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
ENTRY_POINTS=(ESCAPIDLLVersion countCaptureDevices deinitCapture doCapture getCaptureDeviceName
    initCOM initCapture isCaptureDone)

"$ROOT/scripts/windows-build.sh" || {
    echo "windows-test: the Windows build failed"
    echo "0 passed, 1 failed"
    exit 1
}

passed=0
failed=0
check() {  # check NAME COMMAND...: one counted case
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
    fi
}

SCRATCH=$(mktemp -d)
cleanup() {
    [[ -n ${WINEPREFIX:-} ]] && "$WINESERVER" -k 2> /dev/null
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

# ---- binary form ----------------------------------------------------------------
pe_format() {  # pe_format OBJDUMP FILE FORMAT
    "$1" -f "$2" | grep -q "file format $3\$"
}

# Windows' own DLLs only: no C/C++ runtime DLLs of the compiler, no SFML, and
# never the capture library, which is loaded at run time.
only_system_imports() {  # only_system_imports OBJDUMP FILE
    local names
    names=$("$1" -p "$2" | awk '/DLL Name:/ {print tolower($3)}')
    [[ -n $names ]] || return 1
    local name
    for name in $names; do
        case $name in
            kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll) ;;
            *)
                echo "  imports $name"
                return 1
                ;;
        esac
    done
}

exported_names() {  # exported_names OBJDUMP FILE: one name a line, sorted
    "$1" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
        t && /^\t\[ *[0-9]+\] / {print $NF; next} t {t = 0}' | sort
}

# Exactly the given names, undecorated (no leading underscore, no @N suffix).
exports_exactly() {  # exports_exactly OBJDUMP FILE NAME...
    local objdump=$1 file=$2
    shift 2
    local expected actual
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(exported_names "$objdump" "$file")
    [[ $actual == "$expected" ]] || {
        echo "  exports: $(echo $actual)"
        return 1
    }
}

# Each variant lacks exactly its own entry point.
variants_lack_one_entry_point() {  # variants_lack_one_entry_point OBJDUMP DIR
    local objdump=$1 dir=$2 missing
    for missing in "${ENTRY_POINTS[@]}"; do
        local others=()
        for e in "${ENTRY_POINTS[@]}"; do [[ $e == "$missing" ]] || others+=("$e"); done
        exports_exactly "$objdump" "$dir/without_$missing/escapi.dll" "${others[@]}" ||
            return 1
    done
}

OD32=i686-w64-mingw32-objdump
OD64=x86_64-w64-mingw32-objdump
check "32-bit snapshot.exe is PE32 for i386" pe_format $OD32 "$WIN32_BUILD/bin/snapshot.exe" pei-i386
check "32-bit escapi.dll is PE32 for i386" \
    pe_format $OD32 "$WIN32_BUILD/virtual_camera/escapi.dll" pei-i386
check "32-bit snapshot.exe imports only system DLLs" \
    only_system_imports $OD32 "$WIN32_BUILD/bin/snapshot.exe"
check "32-bit escapi.dll imports only system DLLs" \
    only_system_imports $OD32 "$WIN32_BUILD/virtual_camera/escapi.dll"
check "32-bit escapi.dll exports the eight entry points undecorated" \
    exports_exactly $OD32 "$WIN32_BUILD/virtual_camera/escapi.dll" "${ENTRY_POINTS[@]}"
check "32-bit without_<entryPoint>/escapi.dll each lack exactly that export" \
    variants_lack_one_entry_point $OD32 "$WIN32_BUILD/virtual_camera"
check "64-bit snapshot.exe is PE32+ for x86-64" \
    pe_format $OD64 "$WIN64_BUILD/bin/snapshot.exe" pei-x86-64
check "64-bit snapshot.exe imports only system DLLs" \
    only_system_imports $OD64 "$WIN64_BUILD/bin/snapshot.exe"
check "64-bit escapi.dll exports the eight entry points undecorated" \
    exports_exactly $OD64 "$WIN64_BUILD/virtual_camera/escapi.dll" "${ENTRY_POINTS[@]}"

# ---- compile-time checks of the binary interface, on the 32-bit compiler ----------
# The translation unit that binds the library holds static_asserts on the
# CaptureParams layout and the entry points' calling convention. Compile a copy
# of it as the 32-bit build does, unchanged and with one fault put in at a time:
# each fault must be refused with its own message.
CXX32=i686-w64-mingw32-g++-posix
compile_binding() {  # compile_binding TREE: 0 when it compiles, its messages in TREE/errors
    $CXX32 -std=c++17 -O2 -Wall -Wextra -Werror -fsyntax-only -I"$1" \
        "$1/capture/capture_library.cpp" > "$1/errors" 2>&1
}
refuses_fault() {  # refuses_fault FILE SED_SCRIPT MESSAGE
    local tree
    tree=$(mktemp -d "$SCRATCH/fault.XXXXXX")
    cp -r "$ROOT/capture" "$ROOT/platform" "$tree/"
    cp "$tree/$1" "$tree/$1.orig"
    sed -i "$2" "$tree/$1"
    cmp -s "$tree/$1" "$tree/$1.orig" && {
        echo "  the fault could not be put into $1"
        return 1
    }
    compile_binding "$tree" && {
        echo "  compiled despite the fault"
        return 1
    }
    grep -q "static assertion failed: $3" "$tree/errors" || {
        head -5 "$tree/errors"
        return 1
    }
}
unchanged_compiles() {
    local tree
    tree=$(mktemp -d "$SCRATCH/clean.XXXXXX")
    cp -r "$ROOT/capture" "$ROOT/platform" "$tree/"
    compile_binding "$tree" || {
        head -5 "$tree/errors"
        return 1
    }
}
check "32-bit: the capture binding compiles with its layout checks" unchanged_compiles
FAULTS=(
    "a 16-bit field before width|capture/capture_library.h|s/^\( *\)std::int32_t width;/\1std::int16_t tag;\n&/|width at offset 4"
    "a 64-bit height|capture/capture_library.h|s/std::int32_t height;/std::int64_t height;/|CaptureParams must be 12 bytes"
    "height before width|capture/capture_library.h|/std::int32_t width;/d;s/^\( *\)std::int32_t height;/&\n\1std::int32_t width;/|height at offset 8"
    "stdcall entry points|platform/platform.h|s/#define CAPTURE_CALL __cdecl/#define CAPTURE_CALL __stdcall/|CountCaptureDevicesFn must use the C calling convention"
    "fastcall entry points|platform/platform.h|s/#define CAPTURE_CALL __cdecl/#define CAPTURE_CALL __fastcall/|InitCaptureFn must use the C calling convention"
)
for fault in "${FAULTS[@]}"; do
    IFS='|' read -r name file script message <<< "$fault"
    check "32-bit: the build refuses $name" refuses_fault "$file" "$script" "$message"
done

# ---- end-to-end tests under Wine (64-bit build) ------------------------------------
# The test binary is a Linux program: it needs the native toolchain and libraries.
native_missing=()
for p in g++ cmake make libgtest-dev libsfml-dev; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' ||
        native_missing+=("$p")
done
if ((${#native_missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${native_missing[@]}" > /dev/null
fi
if [[ ! -f $NATIVE/CMakeCache.txt ]]; then
    cmake -S "$ROOT" -B "$NATIVE" > /dev/null
fi
if ! cmake --build "$NATIVE" -j"${JOBS:-2}" --target snapshot_e2e_tests > "$SCRATCH/native.log" 2>&1; then
    tail -20 "$SCRATCH/native.log"
    check "the end-to-end test binary builds" false
    echo "$passed passed, $failed failed"
    exit 1
fi

export WINEDEBUG=-all WINEPREFIX=$SCRATCH/wineprefix
mkdir -p "$WINEPREFIX"
# One server for the whole run (kept up by -p until the trap stops it), so
# each program start costs about a second instead of Wine's start-up.
"$WINESERVER" -p
boot_start=$(date +%s)
if ! "$WINE" wineboot -i > "$SCRATCH/wineboot.log" 2>&1; then
    tail -20 "$SCRATCH/wineboot.log"
    check "Wine starts" false
    echo "$passed passed, $failed failed"
    exit 1
fi
echo "windows-test: wineboot took $(($(date +%s) - boot_start)) s"

e2e_start=$(date +%s)
SNAPSHOT_E2E_PROGRAM=$WIN64_BUILD/bin/snapshot.exe SNAPSHOT_E2E_RUNNER=$WINE \
    SNAPSHOT_E2E_LIBRARIES=$WIN64_BUILD/virtual_camera SNAPSHOT_E2E_LIBRARY_NAME=escapi.dll \
    "$NATIVE/tests/snapshot_e2e_tests" > "$SCRATCH/e2e.log" 2>&1
e2e_status=$?
grep -E '^\[ +(OK|FAILED|SKIPPED) +\] .*\([0-9]+ ms\)$' "$SCRATCH/e2e.log" |
    sed -E 's/^\[ +OK +\]/ok  /; s/^\[ +FAILED +\]/FAIL/; s/^\[ +SKIPPED +\]/skip/; s/ \([0-9]+ ms\)$//'
e2e_passed=$(grep -cE '^\[ +OK +\] ' "$SCRATCH/e2e.log")
e2e_failed=$(grep -cE '^\[ +FAILED +\] .*\([0-9]+ ms\)$' "$SCRATCH/e2e.log")
e2e_skipped=$(grep -cE '^\[ +SKIPPED +\] .*\([0-9]+ ms\)$' "$SCRATCH/e2e.log")
if ((e2e_failed > 0)); then  # what each failed case printed
    awk '/^\[ RUN +\]/ {block = ""} {block = block $0 "\n"}
        /^\[ +FAILED +\] .*\([0-9]+ ms\)$/ {printf "%s", block}' "$SCRATCH/e2e.log" | head -100
fi
# A crash or a run that tests nothing counts as one failure.
if ((e2e_status != 0 && e2e_failed == 0)) || ((e2e_passed == 0)); then
    tail -20 "$SCRATCH/e2e.log"
    e2e_failed=$((e2e_failed + 1))
fi
passed=$((passed + e2e_passed))
failed=$((failed + e2e_failed))
echo "windows-test: end-to-end under Wine: $e2e_passed passed, $e2e_failed failed," \
    "$e2e_skipped skipped in $(($(date +%s) - e2e_start)) s"

# ---- Wine-only: where the program finds escapi.dll ---------------------------------
# Folders: prog/ holds the program (and escapi.dll when the case puts it there),
# cwd/ is the current folder, lib/ is a folder on PATH (WINEPATH).
run_from() {  # run_from CASE_DIR ARGS...: sets OUT (CR removed) and STATUS
    local dir=$1
    shift
    OUT=$(cd "$dir/cwd" && VCAM_DEVICES=3 "$WINE" ../prog/snapshot.exe "$@" | tr -d '\r'
        exit "${PIPESTATUS[0]}")
    STATUS=$?
}
new_case() {  # new_case NAME: prints the case folder
    local dir=$SCRATCH/search/$1
    mkdir -p "$dir/prog" "$dir/cwd" "$dir/lib"
    cp "$WIN64_BUILD/bin/snapshot.exe" "$dir/prog/"
    echo "$dir"
}
device_count_is() {  # device_count_is COUNT: the usage report ended with it, status 1
    [[ $(tail -1 <<< "$OUT") == "   $1" && $STATUS == 1 ]] || {
        echo "  status $STATUS, last line '$(tail -1 <<< "$OUT")'"
        return 1
    }
}
case_beside_program() {
    local dir
    dir=$(new_case beside)
    cp "$WIN64_BUILD/virtual_camera/escapi.dll" "$dir/prog/"
    run_from "$dir"
    device_count_is 3
}
case_nowhere() {
    local dir
    dir=$(new_case nowhere)
    run_from "$dir"
    device_count_is 0
}
case_on_path() {
    local dir
    dir=$(new_case path)
    cp "$WIN64_BUILD/virtual_camera/escapi.dll" "$dir/lib/"
    OUT=$(cd "$dir/cwd" && VCAM_DEVICES=3 WINEPATH="$dir/lib" "$WINE" ../prog/snapshot.exe |
        tr -d '\r'
        exit "${PIPESTATUS[0]}")
    STATUS=$?
    device_count_is 3
}
case_snapshot_into_current_folder() {
    local dir
    dir=$(new_case snapshot)
    cp "$WIN64_BUILD/virtual_camera/escapi.dll" "$dir/prog/"
    run_from "$dir" shot.bmp 0 64 48
    [[ $OUT == "Args: shot.bmp - 0 - 64 - 48" && $STATUS == 0 && -s $dir/cwd/shot.bmp &&
        $(head -c 2 "$dir/cwd/shot.bmp") == BM && ! -e $dir/prog/shot.bmp ]] || {
        echo "  status $STATUS, output '$OUT'"
        return 1
    }
}
check "Wine: escapi.dll beside the program is found from another current folder" \
    case_beside_program
check "Wine: without escapi.dll anywhere the device count is 0" case_nowhere
check "Wine: escapi.dll in a folder on PATH is found" case_on_path
check "Wine: a snapshot run from another folder saves into the current folder" \
    case_snapshot_into_current_folder

# Windows leaves the current folder out after SetDllDirectoryA(""); Wine 8 takes
# "" as "unset" and still searches it, so this is shown, not counted.
dir=$(new_case cwd-only)
cp "$WIN64_BUILD/virtual_camera/escapi.dll" "$dir/cwd/"
run_from "$dir"
echo "info: escapi.dll only in the current folder gives device count '$(tail -1 <<< "$OUT" |
    tr -d ' ')' under Wine (Windows: 0)"

echo "$passed passed, $failed failed"
((failed == 0))
