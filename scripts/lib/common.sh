# shellcheck shell=bash
# The helpers every script of the project shares. Source it; it sets no shell
# options of its own and runs nothing but definitions.
#
#   need_packages PKG...       installs the Debian packages that are missing
#   need_package_index         makes sure apt knows the packages (fresh roots have no lists)
#   need_source_entry          makes sure apt has a deb-src entry for the system's release
#                              (RELEASE_CODENAME overrides /etc/os-release's)
#   fetch_source PKG DESTDIR   apt-get source PKG into DESTDIR, once
#   snapshot_cache SUBDIR      prints (and creates) the folder for big downloads
#   first_match PATH...        prints the first PATH that exists (the first match of a glob)
#   toolchain_digest ARCH      a digest of the mingw toolchain files for ARCH (i686,
#                              x86_64): a build made with other settings is redone
#   with_lock DIR COMMAND...   runs COMMAND holding DIR's lock (the cache is shared
#                              between checkouts that may run at the same time)
#   as_root COMMAND...         runs COMMAND as root, through sudo when not root
#   project_files tracked|all  the checkout's files, NUL-separated, relative to its root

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

# Adds deb-src entries derived from the machine's own binary entries, in the
# form they are written in, unless the release has one already; the parsing
# is lib/apt_sources.py's.
need_source_entry() {
    local added
    added=$(as_root env RELEASE_CODENAME="${RELEASE_CODENAME:-}" /usr/bin/python3 \
        "$SNAPSHOT_ROOT/scripts/lib/apt_sources.py" add-source-entries "$APT_SOURCES_DIR") ||
        return 1
    [[ -z $added ]] || apt_update force
}

fetch_source() {  # fetch_source PKG DESTDIR: unpacks Debian's source of PKG into DESTDIR
    local pkg=$1 dest=$2
    [[ -f $dest/.$pkg.fetched ]] && return 0
    need_packages dpkg-dev python3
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

# The checkout's files, NUL-separated and relative to SNAPSHOT_ROOT: git's
# tracked files, with "all" also the new ones that .gitignore does not name. A tree
# without .git (git archive, as scripts/fresh-debian-check.sh makes, or an
# unpacked download) holds only the project's files outside its build folders.
project_files() {  # project_files tracked|all
    local extra=()
    [[ $1 == all ]] && extra=(--cached --others --exclude-standard)
    if git -C "$SNAPSHOT_ROOT" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        git -C "$SNAPSHOT_ROOT" ls-files -z "${extra[@]}"
    else
        (cd "$SNAPSHOT_ROOT" &&
            find . \( -path ./.git -o -path './build*' -o -path ./.cache \) -prune -o -type f -print0 |
            sed -z 's|^\./||')
    fi
}
