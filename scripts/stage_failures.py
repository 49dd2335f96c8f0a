#!/usr/bin/python3
"""What a failed stage of scripts/test.sh shows at the very end of the run, where a reader
of only the run's last lines still finds it: the tests that failed, each with the last lines
of its output, from the stage's JUnit report; for a stage without one (a build, the lint, a
script), the last lines the stage printed.

Usage: stage_failures.py NAME LOG [JUNIT_FILE]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import junit  # noqa: E402  (scripts/lib/junit.py)

# Enough to name the fault, short enough that many failed tests still fit a screen.
CASES_WITH_OUTPUT = 4
LINES_PER_CASE = 4
LOG_LINES = 8
WIDTH = 200


def last_lines(text, count):
    lines = [line.rstrip() for line in text.splitlines() if line.strip()]
    return [line if len(line) <= WIDTH else line[:WIDTH - 3] + "..." for line in lines[-count:]]


def from_report(name, path):
    """The lines for a stage whose report PATH can be read, or None."""
    try:
        cases = junit.read(path)
    except junit.Unreadable:
        return None
    failed = [case for case in cases if case.outcome == junit.FAILED]
    if not failed:
        return None
    lines = ["%s: %d of %d tests failed" % (name, len(failed), len(cases))]
    for index, case in enumerate(failed):
        lines.append("  " + case.name)
        if index < CASES_WITH_OUTPUT:
            output = case.output or case.message
            lines += ["    " + line for line in last_lines(output, LINES_PER_CASE)]
    return lines


def from_log(name, path):
    try:
        with open(path, errors="replace") as log:
            text = log.read()
    except OSError as error:
        return ["%s: failed, and its output cannot be read: %s" % (name, error)]
    return ["%s: failed; its last lines:" % name] + ["  " + line
                                                     for line in last_lines(text, LOG_LINES)]


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    name, log = argv[1:3]
    lines = from_report(name, argv[3]) if len(argv) == 4 else None
    print("\n".join(lines or from_log(name, log)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
