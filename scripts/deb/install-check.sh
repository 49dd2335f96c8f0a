#!/bin/bash
# Installs the package as a user would, in a fresh minbase Debian 12 root,
# and checks what that gives and what a purge leaves:
#
#   - `apt install ./webcam-snapshot_*.deb` resolves the dependencies; the
#     packages and megabytes it added are printed beside those of
#     `apt install fswebcam` in the same fresh root;
#   - the installed program finds the installed V4L2 library through its
#     RUNPATH (not the current folder), and takes a picture of the installed
#     virtual camera's test card, checked against the build tree's own
#     snapshot pixel for pixel (check_card.py);
#   - `man webcam-snapshot` and `man webcam-snapshot-list-cameras` read;
#   - `apt purge --autoremove` leaves the root's package list as it was and
#     none of the package's files.
#
# usage: install-check.sh DEB PROGRAM VCAM_DIR WORK_DIR     (as root)
#   PROGRAM and VCAM_DIR: the build tree's snapshot and virtual camera folder,
#   for the reference picture. WORK_DIR holds the root; it is made afresh.
# The minbase root is made once with debootstrap and kept as a tarball in the
# cache folder (deb-install/), with apt's downloaded archives beside it.
# Exit status 77: skipped (not root).
set -euo pipefail
# shellcheck source=../lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

deb=$(realpath "${1:?usage: $0 DEB PROGRAM VCAM_DIR WORK_DIR}")
program=$(realpath "$2")
vcam_dir=$(realpath "$3")
work=$4
python=/usr/bin/python3
if [[ $(id -u) -ne 0 ]]; then
    echo "install-check: skipped: chroot needs root"
    exit 77
fi
need_packages debootstrap python3-pil

cache=$(snapshot_cache deb-install)
base=$cache/bookworm-minbase.tar
make_base() {
    [[ -f $base ]] && return 0
    local tmp=$cache/root.tmp start=$SECONDS
    rm -rf "$tmp"
    debootstrap --variant=minbase bookworm "$tmp" http://deb.debian.org/debian \
        > "$cache/debootstrap.log" 2>&1 || { tail -20 "$cache/debootstrap.log"; return 1; }
    rm -f "$tmp"/var/cache/apt/archives/*.deb
    tar -C "$tmp" -cf "$base.tmp" . && mv "$base.tmp" "$base"
    rm -rf "$tmp"
    echo "install-check: minbase root made in $((SECONDS - start)) s"
}
with_lock "$cache" make_base
mkdir -p "$cache/archives/partial"

root=$work/root
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2> /dev/null || umount -l "${mounted[i]}"
    done
}
trap cleanup EXIT
rm -rf --one-file-system "$root"
mkdir -p "$root"
tar -C "$root" -xf "$base"
for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
mounted+=("$root/var/cache/apt/archives")
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
packages() {  # the installed packages, "NAME:ARCH KiB" a line, sorted
    # shellcheck disable=SC2016  # dpkg-query's fields, not the shell's
    in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Installed-Size}\n' |
        awk '$1 == "ii" { print $2, $3 }' | sort
}
footprint() {  # footprint WHAT BEFORE AFTER: prints the packages and MB that AFTER adds
    "$python" "$(dirname "$0")/footprint.py" show "$@"
}
fail() {
    echo "install-check: FAILED: $*"
    exit 1
}

start=$SECONDS
in_root apt-get update -qq
cp "$deb" "$root/tmp/"
name=$(basename "$deb")
packages > "$work/base.txt"

# The install, as the README tells users.
in_root sh -c "cd / && apt install -y ./tmp/$name" > "$work/apt-install.log" 2>&1 ||
    { cat "$work/apt-install.log"; fail "apt install ./$name"; }
packages > "$work/installed.txt"
footprint webcam-snapshot "$work/base.txt" "$work/installed.txt"
in_root dpkg -L webcam-snapshot | sort > "$work/files.txt"

# The program finds its own V4L2 library (no camera here: no device), also
# with another capture library planted in the current folder.
cp "$root/usr/lib/"*/webcam-snapshot/virtual-camera/libescapi.so "$root/tmp/"
status=0
in_root sh -c 'cd /tmp && LD_DEBUG=libs webcam-snapshot' > "$work/usage.txt" 2> "$work/ld-debug.txt" ||
    status=$?
((status == 1)) || fail "the usage report ended with status $status, not 1"
grep -q '^DEVICE-COUNT:$' "$work/usage.txt" || fail "no DEVICE-COUNT in the usage report"
loaded=$(sed -n 's/.*calling init: \(.*libescapi\.so\)$/\1/p' "$work/ld-debug.txt")
[[ $loaded =~ ^/usr/bin/\.\./lib/[a-z0-9_-]+/webcam-snapshot/libescapi\.so$ ]] ||
    fail "the program loaded '${loaded:-no capture library}', not the package's V4L2 library"
echo "install-check: the program loads $loaded"

# A picture from the installed virtual camera, against the build tree's.
vcam=$(cd "$root" && echo usr/lib/*/webcam-snapshot/virtual-camera)
in_root sh -c "cd /tmp && LD_LIBRARY_PATH=/$vcam webcam-snapshot card.png 0 640 480" \
    > "$work/card.txt" || fail "the snapshot of the virtual camera failed: $(cat "$work/card.txt")"
grep -qxF 'Args: card.png - 0 - 640 - 480' "$work/card.txt" || fail "no Args line: $(cat "$work/card.txt")"
(cd "$work" && LD_LIBRARY_PATH=$vcam_dir "$program" reference.png 0 640 480 > /dev/null) ||
    fail "the build tree's reference snapshot failed"
"$python" "$(dirname "$0")/check_card.py" "$root/tmp/card.png" 640 480 "$work/reference.png" ||
    fail "the installed program's picture"
in_root webcam-snapshot-list-cameras > "$work/list.txt" || fail "webcam-snapshot-list-cameras"
echo "install-check: webcam-snapshot-list-cameras: $(cat "$work/list.txt")"

# Purged, with what it brought: the package list is the fresh root's again.
in_root apt purge -y --autoremove webcam-snapshot > "$work/apt-purge.log" 2>&1 ||
    { cat "$work/apt-purge.log"; fail "apt purge"; }
packages > "$work/purged.txt"
diff "$work/base.txt" "$work/purged.txt" || fail "the purge left the package list changed"
left=()
while read -r path; do
    [[ $path != /. ]] || continue
    [[ -e $root$path || -L $root$path ]] || continue
    # A folder that stays must belong to another package (/usr/bin, ...).
    if [[ -d $root$path ]] && in_root dpkg-query -S "$path" > /dev/null 2>&1; then
        continue
    fi
    left+=("$path")
done < "$work/files.txt"
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
echo "install-check: purged: package list as before, none of its $(wc -l < "$work/files.txt") paths left"

# The peer, in the same fresh root.
in_root apt install -y fswebcam > "$work/apt-fswebcam.log" 2>&1 ||
    { cat "$work/apt-fswebcam.log"; fail "apt install fswebcam"; }
packages > "$work/fswebcam.txt"
footprint fswebcam "$work/base.txt" "$work/fswebcam.txt"
# What the package depends on is what it links: a dependency that brings more
# than the peer does (a graphics stack, say) is a fault of the package.
verdict=$("$python" "$(dirname "$0")/footprint.py" smaller "$work/base.txt" \
    "$work/installed.txt" fswebcam "$work/fswebcam.txt") || fail "$verdict"
in_root apt purge -y --autoremove fswebcam > /dev/null 2>&1 || fail "apt purge fswebcam"

# The man pages, with man-db (not in a minbase root).
in_root apt install -y man-db "./tmp/$name" > "$work/apt-man.log" 2>&1 ||
    { cat "$work/apt-man.log"; fail "apt install man-db"; }
for page in webcam-snapshot webcam-snapshot-list-cameras; do
    in_root env MANWIDTH=80 man "$page" > "$work/$page.man" 2> "$work/$page.man.err" ||
        fail "man $page: $(cat "$work/$page.man.err")"
    for heading in NAME "EXIT STATUS" "SEE ALSO"; do
        grep -qx "$heading" "$work/$page.man" || fail "man $page: no $heading"
    done
    grep -q "^ *$page - " "$work/$page.man" || fail "man $page: no name line"
done
for text in 'Capture failed - device may already be in use.' ESCAPI_V4L2_PIXELFORMAT VCAM_DEVICES \
    'virtual-camera/libescapi.so'; do
    grep -qF -- "$text" "$work/webcam-snapshot.man" || fail "man webcam-snapshot lacks $text"
done
echo "install-check: man webcam-snapshot: $(wc -l < "$work/webcam-snapshot.man") lines," \
    "man webcam-snapshot-list-cameras: $(wc -l < "$work/webcam-snapshot-list-cameras.man") lines"
echo "install-check: passed in $((SECONDS - start)) s"
