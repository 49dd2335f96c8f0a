#!/bin/bash
# The checks of the Windows builds that need no Windows: binary form, imports
# and exports. One check a call; tests/platforms/CMakeLists.txt holds the table
# of calls (the compile-time checks of the binary interface are tests/compile_fail).
#
#   checks.sh pe-format ARCH FILE FORMAT        objdump's file format is FORMAT
#   checks.sh system-imports ARCH FILE          imports Windows' own DLLs only
#   checks.sh exports ARCH DLL                  exports the eight entry points, undecorated
#   checks.sh variants-lack-one ARCH DIR        DIR/without_<e>/escapi.dll lack just <e>
#   checks.sh package ZIP FILE...               the zip holds exactly these files
# ARCH is i686 or x86_64. Exit status 0 when the check holds.
set -uo pipefail
# shellcheck source=../lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

# The eight entry-point names, from the interface's list (tests/platforms/CMakeLists.txt).
read -ra ENTRY_POINTS <<< "${CAPTURE_ENTRY_POINTS:-}"
need_entry_points() {  # an empty list would make the export checks pass on anything
    ((${#ENTRY_POINTS[@]} == 8)) || {
        echo "  CAPTURE_ENTRY_POINTS names ${#ENTRY_POINTS[@]} entry points, not 8"
        return 1
    }
}

pe_format() {  # pe_format ARCH FILE FORMAT
    "$1-w64-mingw32-objdump" -f "$2" | grep -q "file format $3\$" || {
        echo "  $("$1-w64-mingw32-objdump" -f "$2" | grep 'file format')"
        return 1
    }
}

# Windows' own DLLs only: no C/C++ runtime DLLs of the compiler, no SFML, and
# never the capture library, which is loaded at run time.
system_imports() {  # system_imports ARCH FILE
    local names name
    names=$("$1-w64-mingw32-objdump" -p "$2" | awk '/DLL Name:/ {print tolower($3)}')
    [[ -n $names ]] || return 1
    for name in $names; do
        case $name in
            kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll) ;;
            # COM and the system's random numbers (libavutil), for the DirectShow library.
            ole32.dll | oleaut32.dll | bcrypt.dll) ;;
            *)
                echo "  imports $name"
                return 1
                ;;
        esac
    done
}

exported_names() {  # exported_names ARCH FILE: one name a line, sorted
    "$1-w64-mingw32-objdump" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
        t && /^\t\[ *[0-9]+\] / {print $NF; next} t {t = 0}' | sort
}

# Exactly the given names, undecorated (no leading underscore, no @N suffix).
exports_exactly() {  # exports_exactly ARCH FILE NAME...
    local arch=$1 file=$2 expected actual
    shift 2
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(exported_names "$arch" "$file")
    [[ $actual == "$expected" ]] || {
        echo "  $file exports: $(tr "\n" " " <<< "$actual")"
        return 1
    }
}

variants_lack_one() {  # variants_lack_one ARCH DIR
    local arch=$1 dir=$2 missing e
    for missing in "${ENTRY_POINTS[@]}"; do
        local others=()
        for e in "${ENTRY_POINTS[@]}"; do [[ $e == "$missing" ]] || others+=("$e"); done
        exports_exactly "$arch" "$dir/without_$missing/escapi.dll" "${others[@]}" || return 1
    done
}

package() {  # package ZIP FILE...: the files in ZIP, folders left out, are exactly FILE...
    local listed expected
    listed=$(/usr/bin/python3 -c 'import sys, zipfile
print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' \
        "$1") || return 1
    expected=$(printf '%s\n' "${@:2}" | sort)
    [[ $listed == "$expected" ]] || {
        echo "  the zip holds: $(tr "\n" " " <<< "$listed")"
        return 1
    }
}

case ${1:-} in
    package) package "${@:2}" ;;
    pe-format) pe_format "${@:2}" ;;
    system-imports) system_imports "${@:2}" ;;
    exports) need_entry_points && exports_exactly "$2" "$3" "${ENTRY_POINTS[@]}" ;;
    variants-lack-one) need_entry_points && variants_lack_one "${@:2}" ;;
    *)
        sed -n '2,/^set /p' "$0" | sed '$d' >&2
        exit 2
        ;;
esac
