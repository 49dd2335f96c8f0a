#!/usr/bin/python3
"""The JUnit reader the scripts share (scripts/lib/junit.py), on a report of ctest's and one
of GoogleTest's (junit/), and the closing lines that scripts/windows/summary.py,
scripts/cross_test_summary.py and scripts/stage_failures.py print from ctest's report."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPTS = HERE.parent.parent / "scripts"
CTEST = str(HERE / "junit" / "ctest.xml")
GTEST = str(HERE / "junit" / "gtest.xml")
sys.path.insert(0, str(SCRIPTS / "lib"))
import junit  # noqa: E402


class Reader(unittest.TestCase):
    def test_each_case_has_its_outcome_and_message(self):
        rows = [
            # ctest: status="run", "fail", "notrun" with <skipped>, "disabled" without.
            (CTEST, "webcam-snapshot.wine64.usage", junit.PASSED, ""),
            (CTEST, "webcam-snapshot.wine64.save", junit.FAILED, "Failed"),
            (CTEST, "webcam-snapshot.wine32.usage", junit.SKIPPED, "SKIP_RETURN_CODE=77"),
            (CTEST, "webcam-snapshot.vivid-windows.win64-bars.bars", junit.SKIPPED, ""),
            # GoogleTest: suites under <testsuites>, a skip as result="skipped".
            (GTEST, "Usage.PrintsTheUsage", junit.PASSED, ""),
            (GTEST, "Usage.ExitsWithOne", junit.FAILED,
             "usage_test.cpp:12\nExpected equality of these values:\n  1\n  2"),
            (GTEST, "Cases/Formats.Saves/png", junit.PASSED, ""),
            (GTEST, "Cases/Formats.Saves/bmp", junit.SKIPPED, "save_test.cpp:40\nPOSIX only"),
        ]
        cases = {path: {case.full_name: case for case in junit.read(path)}
                 for path in (CTEST, GTEST)}
        for path, name, outcome, message in rows:
            with self.subTest(name):
                self.assertIn(name, cases[path])
                self.assertEqual(cases[path][name].outcome, outcome)
                self.assertEqual(cases[path][name].message, message)

    def test_order_output_and_counts(self):
        cases = junit.read(CTEST)
        self.assertEqual([case.name for case in cases][:3],
                         ["wine64.usage", "wine64.save", "wine32.usage"])
        self.assertEqual(cases[1].output, "saved nothing")
        self.assertEqual(junit.count(cases), {"passed": 3, "skipped": 2, "failed": 1})
        self.assertEqual(junit.count(junit.read(GTEST)), {"passed": 2, "skipped": 1, "failed": 1})

    def test_a_case_with_an_error_failed(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "error.xml")
            with open(path, "w") as f:
                f.write('<testsuite name="s"><testcase name="c"><error message="boom"/>'
                        '<skipped/></testcase></testsuite>')
            [case] = junit.read(path)
            self.assertEqual((case.outcome, case.message), (junit.FAILED, "boom"))

    def test_missing_or_malformed_report_is_unreadable(self):
        with tempfile.TemporaryDirectory() as folder:
            broken = os.path.join(folder, "broken.xml")
            with open(broken, "w") as f:
                f.write('<testsuite name="s"><testcase name="cut short"')
            for path in (os.path.join(folder, "missing.xml"), broken):
                with self.subTest(os.path.basename(path)):
                    with self.assertRaises(junit.Unreadable) as raised:
                        junit.read(path)
                    self.assertTrue(str(raised.exception))


def run(script, *args):
    done = subprocess.run([sys.executable, str(SCRIPTS / script)] + list(args),
                          capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


class ClosingLines(unittest.TestCase):
    def test_windows_summary(self):
        # A report that is missing (a stage that did not run) adds nothing.
        status, out, _ = run("windows/summary.py", CTEST, "/nonexistent/junit-windows.xml")
        self.assertEqual(status, 0)
        self.assertEqual(out, "Windows runs: win64: 1 passed, 1 skipped, 1 failed; "
                         "win32: 1 passed, 1 skipped, 0 failed (its end-to-end table in the VM: "
                         "3 cases: 2 passed, 1 skipped, 0 failed, 0 not run; exit 0)\n")
        status, out, _ = run("windows/summary.py", "/nonexistent/junit-vm.xml")
        self.assertEqual((status, out), (0, "Windows runs: win64: 0 passed, 0 skipped, 0 failed; "
                                            "win32: 0 passed, 0 skipped, 0 failed\n"))

    def test_cross_test_summary(self):
        rows = [
            (CTEST, 0, "cross-test: armhf: 6 tests under qemu-user: 3 passed, 2 skipped, "
                       "1 failed\n", ""),
            ("/nonexistent/junit-armhf.xml", 1, "", "cross-test: armhf: no JUnit report at "),
        ]
        for path, want_status, want_out, want_err in rows:
            with self.subTest(path):
                status, out, err = run("cross_test_summary.py", path, "armhf")
                self.assertEqual((status, out), (want_status, want_out))
                self.assertTrue(err.startswith(want_err), err)

    def test_stage_failures_name_each_failed_test_with_its_last_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "stage.log")
            with open(log, "w") as f:
                f.write("".join("line %d\n" % n for n in range(1, 21)) + "x" * 300 + "\n\n")
            report = os.path.join(folder, "report.xml")
            with open(report, "w") as f:
                f.write('<testsuite name="s">'
                        '<testcase name="a.passes" status="run"><system-out>fine</system-out>'
                        '</testcase>'
                        '<testcase name="a.fails" status="fail"><failure message="Failed"/>'
                        '<system-out>one\ntwo\n\nthree\nfour\nfive\n</system-out></testcase>'
                        '<testcase name="b.times-out" status="fail"><failure message="Timeout"/>'
                        '</testcase></testsuite>')
            passed = os.path.join(folder, "passed.xml")
            with open(passed, "w") as f:
                f.write('<testsuite name="s"><testcase name="a.passes" status="run"/></testsuite>')
            tail = ["  line %d" % n for n in range(14, 21)] + ["  " + "x" * 197 + "..."]
            rows = [
                # A report with failures: each failed test, its output's last lines (or the
                # failure's message where it printed nothing).
                ((log, report), ["Stage: 2 of 3 tests failed", "  a.fails", "    two",
                                 "    three", "    four", "    five", "  b.times-out",
                                 "    Timeout"]),
                # No report, or one where nothing failed (the stage failed before or after its
                # tests): the stage's last lines, long ones cut.
                ((log,), ["Stage: failed; its last lines:"] + tail),
                ((log, passed), ["Stage: failed; its last lines:"] + tail),
                ((log, os.path.join(folder, "missing.xml")), ["Stage: failed; its last lines:"]
                 + tail),
                ((os.path.join(folder, "missing.log"),), None),
            ]
            for args, want in rows:
                with self.subTest(args):
                    status, out, _ = run("stage_failures.py", "Stage", *args)
                    self.assertEqual(status, 0)
                    if want is None:
                        self.assertTrue(out.startswith("Stage: failed, and its output cannot be "
                                                       "read: "), out)
                    else:
                        self.assertEqual(out.splitlines(), want)
            with open(report, "w") as f:
                f.write('<testsuite name="s">' + "".join(
                    '<testcase name="t%d" status="fail"><system-out>out %d</system-out>'
                    '</testcase>' % (n, n) for n in range(6)) + "</testsuite>")
            # Past the first few failed tests, only their names.
            _, out, _ = run("stage_failures.py", "Stage", log, report)
            want = ["Stage: 6 of 6 tests failed"]
            for n in range(6):
                want += ["  t%d" % n] + (["    out %d" % n] if n < 4 else [])
            self.assertEqual(out.splitlines(), want)


if __name__ == "__main__":
    unittest.main()
