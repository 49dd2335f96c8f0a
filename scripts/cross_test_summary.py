#!/usr/bin/python3
"""The closing count of scripts/cross-test.sh, from ctest's JUnit report: how many tests ran
under qemu-user, and how many of them passed, were skipped and failed.

Usage: cross_test_summary.py JUNIT_FILE ARCH
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import junit  # noqa: E402  (scripts/lib/junit.py)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, arch = argv[1:]
    try:
        counts = junit.count(junit.read(path))
    except junit.Unreadable as error:
        print("cross-test: %s: no JUnit report at %s: %s" % (arch, path, error), file=sys.stderr)
        return 1
    print("cross-test: %s: %d tests under qemu-user: %d passed, %d skipped, %d failed"
          % (arch, sum(counts.values()), counts[junit.PASSED], counts[junit.SKIPPED],
             counts[junit.FAILED]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
