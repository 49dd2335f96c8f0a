#!/bin/bash
# Runs a command of the checkout (by default the CI entry point, .ci/run) in a
# fresh minbase Debian 12 root as debootstrap makes it: classic sources.list,
# no package lists, nothing of this machine's packages or caches. The root gets
# the committed tree (git archive HEAD) and /proc, /sys and /dev.
#
# usage: scripts/fresh-debian-check.sh DIR [COMMAND...]    (as root)
#   DIR is made afresh (removed first when it exists); COMMAND runs from the
#   checkout inside it (default: bash .ci/run). The root is left for a look.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

root=${1:?usage: $0 DIR [COMMAND...]}
shift
(($#)) || set -- bash .ci/run
need_packages debootstrap git

mounted=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT

start=$SECONDS
# A run that was killed can leave its mounts behind; rm would stop at them.
if [[ -e $root ]]; then
    findmnt -rn -o TARGET | awk -v d="$(realpath "$root")" '$0 == d || index($0, d "/") == 1' |
        sort -r | while IFS= read -r m; do umount -l "$m"; done
    rm -rf --one-file-system "$root"
fi
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian > "$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
echo "fresh-debian-check: root made in $((SECONDS - start)) s"
echo "fresh-debian-check: sources.list: $(cat "$root/etc/apt/sources.list")"
mkdir -p "$root/root/snapshot"
git -C "$SNAPSHOT_ROOT" archive HEAD | tar -x -C "$root/root/snapshot"
# The root is bound onto itself so that its / is a mount point, as a machine's
# is: unshare --mount (the Wine runs) cannot change the propagation of a / that
# is only a folder.
mount --bind "$root" "$root"
mounted+=("$root")
for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

begin=$SECONDS
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
    bash -c 'cd /root/snapshot && "$@"' bash "$@" || status=$?
echo "fresh-debian-check: '$*' ended with status $status after $((SECONDS - begin)) s"
exit $status
