#!/usr/bin/python3
"""What an install added to a root, from install-check.sh's package lists ("NAME:ARCH KiB" a
line, sorted, as dpkg-query gives them): how many packages and megabytes, and whether the
package adds less than its peer.

Usage: footprint.py show WHAT BEFORE AFTER
           the packages and MB that AFTER adds to BEFORE, as two install-check: lines
       footprint.py smaller BEFORE OURS PEER_NAME PEER
           exits 0 when OURS adds fewer packages and fewer KiB to BEFORE than PEER does;
           otherwise prints what each adds and exits 1
"""
import sys


def added(before, after):
    """The lines of the list AFTER that the list BEFORE lacks, in AFTER's order."""
    with open(before) as f:
        old = set(f.read().splitlines())
    with open(after) as f:
        return [line for line in f.read().splitlines() if line and line not in old]


def kib(lines):
    """The sum of the lines' sizes (a line without one counts 0)."""
    sizes = (line.split(" ")[1] if " " in line else "" for line in lines)
    return sum(int(size) for size in sizes if size.isdigit())


def show(what, before, after):
    lines = added(before, after)
    print("install-check: footprint of %s: %d packages, %.1f MB"
          % (what, len(lines), kib(lines) / 1024))
    # Each name followed by a space, as the names were always printed.
    names = "".join(line.split(" ")[0].split(":")[0] + " " for line in lines) or " "
    print("install-check:   " + names)
    return 0


def smaller(before, ours, peer_name, peer):
    ours, peer = added(before, ours), added(before, peer)
    if len(ours) < len(peer) and kib(ours) < kib(peer):
        return 0
    print("the package adds %d packages, %d KiB; %s %d, %d KiB"
          % (len(ours), kib(ours), peer_name, len(peer), kib(peer)))
    return 1


COMMANDS = {"show": (show, 3), "smaller": (smaller, 4)}


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS or len(argv) - 2 != COMMANDS[argv[1]][1]:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return COMMANDS[argv[1]][0](*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
