# shellcheck shell=bash
# The helpers every script of the project shares. Source it; it sets no shell
# options of its own and runs nothing but definitions.
#
#   need_packages PKG...       installs the Debian packages that are missing
#   need_package_index         makes sure apt knows the packages (fresh roots have no lists)
#   need_source_entry          makes sure apt has a deb-src entry for the system's release
#   source_entries_from FILE [CODENAME]
#                              prints the deb-src entries for FILE's binary entries, in
#                              FILE's own form (pure: reads FILE only)
#   fetch_source PKG DESTDIR   apt-get source PKG into DESTDIR, once
#   snapshot_cache SUBDIR      prints (and creates) the folder for big downloads
#   first_match PATH...        prints the first PATH that exists (the first match of a glob)
#   toolchain_digest ARCH      a digest of the mingw toolchain files for ARCH (i686,
#                              x86_64): a build made with other settings is redone
#   with_lock DIR COMMAND...   runs COMMAND holding DIR's lock (the cache is shared
#                              between checkouts that may run at the same time)
#   as_root COMMAND...         runs COMMAND as root, through sudo when not root

[[ -n ${SNAPSHOT_COMMON_SH:-} ]] && return 0
SNAPSHOT_COMMON_SH=1

# shellcheck disable=SC2034  # for the scripts that source this file
SNAPSHOT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
APT_SOURCES_DIR=${APT_SOURCES_DIR:-/etc/apt}

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

# One apt-get at a time: the tests' fixtures install what they need in
# parallel (ctest -j2), and apt-get update does not wait for the lock of the
# package lists as an install waits for dpkg's.
apt_get() {
    as_root flock /var/lib/apt/.snapshot-apt.lock \
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# apt-get update at most once per process, unless FORCE is given (new entries).
_snapshot_apt_updated=0
apt_update() {  # apt_update [force]
    [[ $_snapshot_apt_updated == 1 && ${1:-} != force ]] && return 0
    apt_get update -qq >&2
    _snapshot_apt_updated=1
}

is_installed() {  # is_installed PKG
    dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q 'install ok installed'
}

need_packages() {  # need_packages PKG...
    local missing=() p
    for p in "$@"; do
        is_installed "$p" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "installing ${missing[*]}" >&2
    apt_update
    apt_get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
}

# A root made by debootstrap (or a slim container image) has no package lists.
need_package_index() {
    if ! compgen -G '/var/lib/apt/lists/*_Packages*' > /dev/null; then
        apt_update
    fi
}

# The entries of a sources file, one record per entry, as TYPE<TAB>SUITES<TAB>ENTRY
# where ENTRY is the entry's text with its type left out. Both forms: classic
# one-line entries ("deb [options] URI suite components") and deb822 stanzas.
_sources_records() {  # _sources_records FILE
    awk '
        function flush() {
            if (types != "" && enabled != "no") {
                n = split(types, t, /[ \t]+/)
                for (i = 1; i <= n; i++)
                    if (t[i] != "") printf "%s\t%s\t%s\n", t[i], suites, body
            }
            types = ""; suites = ""; body = ""; enabled = ""; field = ""
        }
        FNR == 1 { deb822 = 0 }
        /^[ \t]*#/ { next }
        deb822 == 0 && /^[Tt][Yy][Pp][Ee][Ss]:/ { deb822 = 1 }
        deb822 == 1 {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^[ \t]/) {  # continuation of the field before
                if (field != "types") body = body "\\n" $0
                next
            }
            field = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (field == "types") types = value
            else {
                if (field == "suites") suites = value
                if (field == "enabled") enabled = tolower(value)
                body = body (body == "" ? "" : "\\n") $0
            }
            next
        }
        /^[ \t]*deb(-src)?[ \t]/ {
            line = $0
            sub(/^[ \t]+/, "", line)
            type = line; sub(/[ \t].*/, "", type)
            rest = substr(line, length(type) + 1); sub(/^[ \t]+/, "", rest)
            fields = rest
            if (fields ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", fields)
            split(fields, f, /[ \t]+/)
            printf "%s\t%s\t%s\n", type, f[2], rest
        }
        END { flush() }
    ' "$1"
}

_suite_of_release() {  # _suite_of_release SUITES CODENAME: any suite is CODENAME or CODENAME-*
    local s
    for s in $1; do
        [[ $s == "$2" || $s == "$2"-* ]] && return 0
    done
    return 1
}

# Prints, for the binary entries of FILE that belong to release CODENAME (all
# when it is empty), the same entries for source packages: same URI, suites,
# components and options (signed-by, arch, ...), in FILE's own form. Entries of
# other distributions (a vendor's repository) are left out: most have no
# source packages, and apt-get update would fail on them.
source_entries_from() {  # source_entries_from FILE [CODENAME]
    local file=$1 codename=${2:-} deb822=0 type suites entry first=1
    grep -qi '^types:' "$file" && deb822=1
    while IFS=$'\t' read -r type suites entry; do
        [[ $type == deb ]] || continue
        [[ -z $codename ]] || _suite_of_release "$suites" "$codename" || continue
        if ((deb822)); then
            ((first)) || echo
            printf 'Types: deb-src\n%b\n' "$entry"
        else
            printf 'deb-src %s\n' "$entry"
        fi
        first=0
    done < <(_sources_records "$file")
}

# The files apt reads its entries from, each as one path a line.
_apt_source_files() {
    local f
    for f in "$APT_SOURCES_DIR/sources.list" "$APT_SOURCES_DIR"/sources.list.d/*.list \
        "$APT_SOURCES_DIR"/sources.list.d/*.sources; do
        [[ -f $f ]] && echo "$f"
    done
}

_release_codename() {  # RELEASE_CODENAME overrides what /etc/os-release says
    if [[ -n ${RELEASE_CODENAME:-} ]]; then
        echo "$RELEASE_CODENAME"
    else
        (. /etc/os-release && echo "${VERSION_CODENAME:-}")
    fi
}

has_source_entry() {  # has_source_entry [CODENAME]
    local f type suites entry
    while read -r f; do
        while IFS=$'\t' read -r type suites entry; do
            [[ $type == deb-src ]] || continue
            [[ -z ${1:-} ]] || _suite_of_release "$suites" "$1" && return 0
        done < <(_sources_records "$f")
    done < <(_apt_source_files)
    return 1
}

# Adds deb-src entries derived from the machine's own binary entries, in the
# form they are written in, unless the release has one already.
need_source_entry() {
    local codename f entries classic="" deb822=""
    codename=$(_release_codename)
    has_source_entry "$codename" && return 0
    while read -r f; do
        [[ $f == */snapshot-src.* ]] && continue
        entries=$(source_entries_from "$f" "$codename")
        [[ -n $entries ]] || continue
        if [[ $f == *.sources ]]; then
            deb822+="${deb822:+$'\n\n'}$entries"
        else
            classic+="${classic:+$'\n'}$entries"
        fi
    done < <(_apt_source_files)
    if [[ -z $classic$deb822 ]]; then
        echo "no Debian entry in $APT_SOURCES_DIR to derive a deb-src entry from" >&2
        return 1
    fi
    [[ -z $classic ]] || printf '%s\n' "$classic" |
        as_root tee "$APT_SOURCES_DIR/sources.list.d/snapshot-src.list" > /dev/null
    [[ -z $deb822 ]] || printf '%s\n' "$deb822" |
        as_root tee "$APT_SOURCES_DIR/sources.list.d/snapshot-src.sources" > /dev/null
    echo "added deb-src entries for $codename to $APT_SOURCES_DIR/sources.list.d/" >&2
    apt_update force
}

fetch_source() {  # fetch_source PKG DESTDIR: unpacks Debian's source of PKG into DESTDIR
    local pkg=$1 dest=$2
    [[ -f $dest/.$pkg.fetched ]] && return 0
    need_packages dpkg-dev
    need_source_entry
    apt-cache showsrc "$pkg" 2> /dev/null | grep -q '^Package:' || apt_update force
    mkdir -p "$dest"
    local sandbox=()
    [[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
    with_lock "$dest" _fetch_source_locked "$pkg" "$dest" "${sandbox[@]}"
}
_fetch_source_locked() {  # _fetch_source_locked PKG DESTDIR [APT_OPTIONS...]
    local pkg=$1 dest=$2
    shift 2
    [[ -f $dest/.$pkg.fetched ]] && return 0
    echo "fetching Debian's $pkg source into $dest" >&2
    (cd "$dest" && apt-get source -qq "$@" "$pkg" > /dev/null) || return 1
    touch "$dest/.$pkg.fetched"
}

snapshot_cache() {  # snapshot_cache SUBDIR: prints the folder, made when missing
    local dir=${SNAPSHOT_CACHE:-/var/cache/snapshot}/$1
    if [[ ! -d $dir ]]; then
        mkdir -p "$dir" 2> /dev/null || as_root install -d -o "$(id -u)" -g "$(id -g)" "$dir"
    fi
    (cd "$dir" && pwd)
}

first_match() {  # first_match PATH...: a glob that matches nothing is left as it is, and fails
    if [[ ! -e $1 ]]; then
        echo "nothing matches $1" >&2
        return 1
    fi
    echo "$1"
}

toolchain_digest() {  # toolchain_digest ARCH
    cat "$SNAPSHOT_ROOT/cmake/toolchain-$1-w64-mingw32.cmake" \
        "$SNAPSHOT_ROOT/cmake/mingw-w64-common.cmake" | sha256sum | cut -d' ' -f1
}

with_lock() {  # with_lock DIR COMMAND...
    local dir=$1
    shift
    (
        flock 9
        "$@"
    ) 9> "$dir/.lock"
}
