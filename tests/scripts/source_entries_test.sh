#!/bin/bash
# Tests the deb-src derivation of scripts/lib/common.sh on sources files of both
# forms, and need_source_entry on a fake /etc/apt with apt itself stubbed out:
# no network, no change to the machine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib/common.sh
source "$here/../../scripts/lib/common.sh"

failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

# Each fixture NAME.list or NAME.sources beside NAME.expected.
for input in "$here"/sources/*.list "$here"/sources/*.sources; do
    name=$(basename "$input")
    if diff -u "${input%.*}.expected" <(source_entries_from "$input" bookworm); then
        echo "ok   derived from $name"
    else
        fail "derived from $name"
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2317  # called by the helpers
as_root() { "$@"; }
# shellcheck disable=SC2317
apt_get() { echo "apt-get $*" >> "$APT_SOURCES_DIR/apt.log"; }
export RELEASE_CODENAME=bookworm

fake_apt() {  # fake_apt NAME FIXTURE TARGET: a fresh fake /etc/apt holding FIXTURE as TARGET
    APT_SOURCES_DIR=$scratch/$1
    mkdir -p "$APT_SOURCES_DIR/sources.list.d"
    cp "$here/sources/$2" "$APT_SOURCES_DIR/$3"
    _snapshot_apt_updated=0
}

# Classic sources.list, as debootstrap writes it: a .list entry, then one update.
fake_apt classic debootstrap.list sources.list
need_source_entry 2> /dev/null || fail "classic: need_source_entry failed"
cmp -s "$APT_SOURCES_DIR/sources.list.d/snapshot-src.list" "$here/sources/debootstrap.expected" ||
    fail "classic: snapshot-src.list differs from debootstrap.expected"
[[ ! -e $APT_SOURCES_DIR/sources.list.d/snapshot-src.sources ]] ||
    fail "classic: a .sources file was written"
[[ $(grep -c ' update' "$APT_SOURCES_DIR/apt.log") == 1 ]] || fail "classic: not one apt-get update"
# The entry now exists: a second call changes nothing and updates nothing.
need_source_entry 2> /dev/null || fail "classic again: need_source_entry failed"
[[ $(grep -c ' update' "$APT_SOURCES_DIR/apt.log") == 1 ]] || fail "classic again: updated again"
echo "ok   need_source_entry with a classic sources.list"

# deb822, as Debian's container images write it: a .sources entry.
fake_apt deb822 container.sources sources.list.d/debian.sources
need_source_entry 2> /dev/null || fail "deb822: need_source_entry failed"
cmp -s "$APT_SOURCES_DIR/sources.list.d/snapshot-src.sources" "$here/sources/container.expected" ||
    fail "deb822: snapshot-src.sources differs from container.expected"
[[ ! -e $APT_SOURCES_DIR/sources.list.d/snapshot-src.list ]] || fail "deb822: a .list file was written"
echo "ok   need_source_entry with deb822 sources"

# A deb-src entry of the release exists already (here inside a "deb deb-src" stanza): nothing to do.
fake_apt existing mixed.sources sources.list.d/mirror.sources
need_source_entry 2> /dev/null || fail "existing: need_source_entry failed"
[[ ! -e $APT_SOURCES_DIR/sources.list.d/snapshot-src.list &&
    ! -e $APT_SOURCES_DIR/sources.list.d/snapshot-src.sources && ! -e $APT_SOURCES_DIR/apt.log ]] ||
    fail "existing: wrote an entry or ran apt-get"
echo "ok   need_source_entry keeps an existing deb-src entry"

# Nothing of the release to derive from: a clear failure, nothing written.
fake_apt foreign debootstrap.list sources.list
RELEASE_CODENAME=trixie need_source_entry 2> "$scratch/foreign.err" && fail "foreign: succeeded"
grep -q 'no Debian entry' "$scratch/foreign.err" || fail "foreign: no message"
[[ -z $(ls "$APT_SOURCES_DIR/sources.list.d") ]] || fail "foreign: wrote an entry"
echo "ok   need_source_entry without an entry of the release"

exit $failed
