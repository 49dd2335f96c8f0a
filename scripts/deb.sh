#!/bin/bash
# Builds the Debian package webcam-snapshot with debhelper (debian/), for this
# machine's architecture or the ones named, and runs lintian on each.
#
# usage: scripts/deb.sh [--host-changes] [--check] [ARCH...]
#   ARCH: amd64 (default: this machine's), arm64, armhf
#   --check: the package build also builds the tests and runs them (debian/rules;
#     under qemu-user for ARM), with ctest's JUnit report where
#     SNAPSHOT_CTEST_JUNIT names it; the last lines of ctest's summary are shown.
#   --host-changes: only print what the build would change on this machine.
#   The build changes the machine, as root, and says how before it does: it
#   installs the Debian packages it needs, adds deb-src entries (apt_sources.py's
#   sources.list.d/snapshot-src.list or .sources) so that apt-get source fetches
#   Debian's libsfml and ffmpeg, whose code the package links in, and for ARM adds
#   the architecture to dpkg with its cross compilers and -dev packages.
#   The packages land in build-deb/ARCH/ of the checkout, beside the build's
#   log and lintian's report; the last line names each .deb. The checkout's
#   files (committed or not, ignored ones left out) are copied to
#   build-deb/ARCH/src first, since dpkg-buildpackage writes its results into
#   the parent folder of the tree it builds.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

native=$(dpkg --print-architecture)
check=0 changes_only=0
while [[ ${1:-} == --* ]]; do
    case $1 in
        --check) check=1 ;;
        --host-changes) changes_only=1 ;;
        *)
            echo "usage: $0 [--host-changes] [--check] [ARCH...]" >&2
            exit 2
            ;;
    esac
    shift
done
(($#)) || set -- "$native"

# The target of scripts/static-sfml.sh and scripts/static-swscale.sh for a
# Debian architecture: host, or the GNU triplet of the cross compiler.
static_target() {
    case $1 in
        "$native") echo host ;;
        arm64) echo aarch64-linux-gnu ;;
        armhf) echo arm-linux-gnueabihf ;;
        *)
            echo "deb.sh: no cross build for $1 (amd64, arm64, armhf)" >&2
            return 1
            ;;
    esac
}

# dpkg-buildpackage insists on build-essential, which a minbase root lacks even
# with make and g++ in place.
packages=(build-essential debhelper dpkg-dev fakeroot lintian cmake make g++ pkg-config scdoc
    libv4l-dev libturbojpeg0-dev libpipewire-0.3-dev)

# What the build is about to change on this machine, one line each; nothing when it changes
# nothing. Computed, not guessed: the missing packages, the missing source entries, the
# missing architectures.
host_changes() {
    local missing=() p cache=${SNAPSHOT_CACHE:-/var/cache/snapshot} arch
    for p in "${packages[@]}"; do
        is_installed "$p" || missing+=("$p")
    done
    # scripts/static-swscale.sh's assembler, for a libswscale not yet in the cache.
    [[ -f $cache/linux-swscale/host/lib/libswscale.a ]] || is_installed nasm || missing+=(nasm)
    ((${#missing[@]} == 0)) ||
        echo "installs ${missing[*]} (apt-get install --no-install-recommends)"
    if [[ ! -f $cache/sources/.libsfml.fetched || ! -f $cache/sources/.ffmpeg.fetched ]] &&
        ! /usr/bin/python3 "$SNAPSHOT_ROOT/scripts/lib/apt_sources.py" has-source-entry \
            "$APT_SOURCES_DIR" 2> /dev/null; then
        echo "adds deb-src entries to $APT_SOURCES_DIR/sources.list.d/snapshot-src.list or" \
            ".sources and runs apt-get update, to fetch Debian's libsfml and ffmpeg sources"
    fi
    for arch in "$@"; do
        [[ $arch == "$native" ]] && continue
        grep -qx "$arch" <<< "$(dpkg --print-foreign-architectures)" ||
            echo "adds the $arch architecture to dpkg (dpkg --add-architecture) and runs apt-get update"
        echo "installs what is missing of crossbuild-essential-$arch, qemu-user-static and the" \
            "$arch -dev packages (scripts/cross-deps.sh)"
    done
    [[ -d $cache ]] || echo "makes $cache, for Debian's sources and the static builds"
}
changes=$(host_changes "$@")
if [[ -z $changes ]]; then
    echo "deb.sh: nothing to install or add on this machine" >&2
else
    echo "deb.sh: this build changes the machine, as root:" >&2
    while IFS= read -r change; do
        echo "deb.sh:   $change" >&2
    done <<< "$changes"
fi
((changes_only)) && exit 0
need_packages "${packages[@]}"

# Built-Using names the exact sources of what is linked in statically.
source_version() {  # source_version PKG: PKG (= VERSION) of its unpacked source
    local changelogs
    changelogs=("$(snapshot_cache sources)/$1"-*/debian/changelog)
    echo "$1 (= $(dpkg-parsechangelog -l "${changelogs[0]}" -S Version))"
}

built=()
for arch in "$@"; do
    target=$(static_target "$arch")
    if [[ $arch != "$native" ]]; then
        bash "$SNAPSHOT_ROOT/scripts/cross-deps.sh" "$arch"
    fi
    sfml_dir=$(bash "$SNAPSHOT_ROOT/scripts/static-sfml.sh" "$target")
    swscale_prefix=$(bash "$SNAPSHOT_ROOT/scripts/static-swscale.sh" "$target" | tail -n 1)
    built_using="$(source_version ffmpeg), $(source_version libsfml)"
    out=$SNAPSHOT_ROOT/build-deb/$arch
    rm -rf "$out"
    mkdir -p "$out/src"
    project_files all |
        tar -C "$SNAPSHOT_ROOT" --null --ignore-failed-read -T - -cf - 2> /dev/null | tar -x -C "$out/src"

    start=$SECONDS
    options=(-b -us -uc) profiles=() build_options="noautodbgsym parallel=2"
    [[ $arch == "$native" ]] || { options+=("-a$arch"); profiles+=(cross); }
    if ((!check)); then
        profiles+=(nocheck)
        build_options+=" nocheck"
    fi
    ((${#profiles[@]} == 0)) || options+=("-P$(IFS=,; echo "${profiles[*]}")")
    if ! (cd "$out/src" && SNAPSHOT_SFML_DIR=$sfml_dir SNAPSHOT_SWSCALE_PREFIX=$swscale_prefix \
        SNAPSHOT_BUILT_USING=$built_using \
        DEB_BUILD_OPTIONS=$build_options dpkg-buildpackage "${options[@]}") \
        > "$out/build.log" 2>&1; then
        tail -40 "$out/build.log"
        echo "deb.sh: $arch: the package build failed ($out/build.log)" >&2
        exit 1
    fi
    rm -rf "$out/src"
    deb=$(ls "$out"/webcam-snapshot_*_"$arch".deb)
    echo "deb.sh: $arch: built $deb in $((SECONDS - start)) s"
    if ((check)); then
        grep -E '^(100%|[0-9]+%) tests passed|^Total Test time|^The following tests did not run' \
            "$out/build.log" | sed "s/^/deb.sh: $arch: tests: /"
    fi

    # Errors and warnings fail the build; debian/*.lintian-overrides give the
    # reasons for the ones that stay.
    if ! lintian --fail-on error,warning --display-info "$out"/*.changes > "$out/lintian.txt" 2>&1; then
        cat "$out/lintian.txt"
        echo "deb.sh: $arch: lintian reports errors or warnings" >&2
        exit 1
    fi
    echo "deb.sh: $arch: lintian: $(grep -c . "$out/lintian.txt" || true) lines (info only)"
    sed 's/^/  /' "$out/lintian.txt"
    built+=("$deb")
done
printf 'deb.sh: built %s\n' "${built[*]}"
