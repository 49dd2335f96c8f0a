#!/usr/bin/python3
"""The closing line of the Windows runs, one part per arch, from ctest's JUnit
files: the tests of each arch (wine64.* and vivid-windows.win64-*, wine32.* and
vivid-windows.win32-*) passed, skipped and failed, and where the VM ran the
32-bit end-to-end table, what its check counted.

Usage: summary.py JUNIT_FILE...
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import junit  # noqa: E402  (scripts/lib/junit.py)

ARCHS = (("win64", ("wine64.", "vivid-windows.win64-")),
         ("win32", ("wine32.", "vivid-windows.win32-")))


def main(files):
    counts = {arch: {"passed": 0, "skipped": 0, "failed": 0} for arch, _ in ARCHS}
    table = ""
    for path in files:
        try:
            cases = junit.read(path)
        except junit.Unreadable:
            continue
        for case in cases:
            for arch, prefixes in ARCHS:
                if case.name.startswith(prefixes):
                    counts[arch][case.outcome] += 1
            if case.name.startswith("vivid-windows.win32-e2e."):
                match = re.search(r"\d+ cases: [^\n]*", case.output)
                table = match.group(0) if match else ""
    parts = []
    for arch, _ in ARCHS:
        c = counts[arch]
        part = "%s: %d passed, %d skipped, %d failed" % (arch, c["passed"], c["skipped"],
                                                         c["failed"])
        if arch == "win32" and table:
            part += " (its end-to-end table in the VM: %s)" % table
        parts.append(part)
    print("Windows runs: " + "; ".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
