#!/usr/bin/python3
"""The checks that judge what the VM's guest ran on its own: the end-to-end
table (every case the test binary lists ran, none failed) and a replayed case
(the guest's exit status is the check's). Each case builds a results folder
and a stand-in test binary, runs scripts/vivid/check_results.py on it and
looks at its exit status and first line."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "vivid", "check_results.py")

# What gtest lists: suites flush left, cases indented, parameters as comments.
LISTING = """Usage.
  PrintsTheUsage
Cases/Formats.
  Saves/png  # GetParam() = png
  Saves/bmp  # GetParam() = bmp
"""
NAMES = ["Usage.PrintsTheUsage", "Cases/Formats.Saves/png", "Cases/Formats.Saves/bmp"]


def junit(outcomes):
    """gtest's XML for {name: "passed" | "skipped" | "failed"}."""
    suites = {}
    for name, outcome in outcomes.items():
        suite, case = name.split(".", 1)
        body = {"passed": "", "failed": '<failure message="x.cpp:1&#x0A;Expected: 2"/>',
                "skipped": '<skipped message="x.cpp:2&#x0A;POSIX only"/>'}[outcome]
        result = ' result="skipped"' if outcome == "skipped" else ""
        suites.setdefault(suite, []).append(
            '<testcase name="%s" status="run"%s>%s</testcase>' % (case, result, body))
    return "<testsuites>%s</testsuites>" % "".join(
        '<testsuite name="%s">%s</testsuite>' % (suite, "".join(cases))
        for suite, cases in suites.items())


class GuestChecks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.binary = os.path.join(self.dir, "tests")
        with open(self.binary, "w") as f:
            f.write("#!/bin/sh\ncat <<'EOF'\n%sEOF\n" % LISTING)
        os.chmod(self.binary, 0o755)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def check(self, *args):
        run = subprocess.run([sys.executable, CHECK, self.dir] + list(args), capture_output=True,
                             text=True)
        return run.returncode, (run.stdout.splitlines() or [""])[0]

    def table(self, outcomes, status="0"):
        if outcomes is not None:
            self.write("win32-e2e.xml", junit(outcomes))
        if status is not None:
            self.write("win32-e2e.rc", status + "\n")
        return self.check("e2e-table", "win32-e2e", self.binary)

    def test_table(self):
        every = dict.fromkeys(NAMES, "passed")
        rows = [
            ("all passed", every, "0", 0, "3 cases: 3 passed, 0 skipped, 0 failed, 0 not run"),
            ("one skipped", dict(every, **{NAMES[1]: "skipped"}), "0", 0,
             "3 cases: 2 passed, 1 skipped, 0 failed"),
            ("one failed", dict(every, **{NAMES[2]: "failed"}), "1", 1,
             "3 cases: 2 passed, 0 skipped, 1 failed"),
            ("one never ran", {n: "passed" for n in NAMES[:2]}, "0", 1,
             "3 cases: 2 passed, 0 skipped, 0 failed, 1 not run"),
            ("passed, but the binary exited 1", every, "1", 1, "3 cases: 3 passed"),
            ("no exit status left", every, None, 1, "3 cases: 3 passed"),
            ("no XML left", None, "1", 1, "FAIL no results of the table"),
        ]
        for name, outcomes, status, want_status, want_line in rows:
            with self.subTest(name):
                for leftover in ("win32-e2e.xml", "win32-e2e.rc"):
                    if os.path.exists(os.path.join(self.dir, leftover)):
                        os.remove(os.path.join(self.dir, leftover))
                got_status, line = self.table(outcomes, status)
                self.assertEqual(got_status, want_status, line)
                self.assertIn(want_line, line)

    def test_table_in_shards(self):
        halves = ({NAMES[0]: "passed"}, {n: "passed" for n in NAMES[1:]})
        rows = [
            ("both shards passed", halves, "0", 0, "3 cases: 3 passed, 0 skipped, 0 failed"),
            ("a shard left no report", halves[:1], "0", 1, "FAIL no results of the table"),
            ("a case in two shards' reports, one failed",
             (halves[0], dict(halves[1], **{NAMES[0]: "failed"})), "1", 1, "1 failed"),
        ]
        for name, shards, status, want_status, want_line in rows:
            with self.subTest(name):
                for leftover in os.listdir(self.dir):
                    if leftover.startswith("win32-e2e"):
                        os.remove(os.path.join(self.dir, leftover))
                self.write("win32-e2e.shards", "2\n")
                for index, outcomes in enumerate(shards):
                    self.write("win32-e2e.%d.xml" % index, junit(outcomes))
                got_status, line = self.table(None, status)
                self.assertEqual(got_status, want_status, line)
                self.assertIn(want_line, line)

    def test_skip_reason_is_shown(self):
        self.write("win32-e2e.xml", junit(dict(dict.fromkeys(NAMES, "passed"),
                                               **{NAMES[0]: "skipped"})))
        self.write("win32-e2e.rc", "0\n")
        run = subprocess.run([sys.executable, CHECK, self.dir, "e2e-table", "win32-e2e",
                              self.binary], capture_output=True, text=True)
        self.assertIn("Usage.PrintsTheUsage: skipped: x.cpp:2 POSIX only", run.stdout)

    def test_replayed(self):
        rows = [("0", 0), ("2", 1), ("77", 77), (None, 1)]
        for status, want in rows:
            with self.subTest(status=status):
                path = os.path.join(self.dir, "win32-case.rc")
                if os.path.exists(path):
                    os.remove(path)
                self.write("win32-case.out", "what the guest printed\n")
                if status is not None:
                    self.write("win32-case.rc", status + "\n")
                got, line = self.check("replayed", "win32-case")
                self.assertEqual(got, want)
                self.assertEqual(line, "what the guest printed")

    def test_quiet(self):
        # Example failure is libswscale's "[swscaler @ 0x...]" line on the program's console.
        rows = [("", 0), ("0000:fixme:wine's own note\n", 0),
                ("[swscaler @ 0x1234] Optimized 2 tap filter code cannot be used\n", 1),
                ("escapi-dshow: connected RGB24 640x480\n", 1)]
        for err, want in rows:
            with self.subTest(err=err):
                self.write("win64-quiet.err", err)
                got, _ = self.check("quiet", "win64-quiet")
                self.assertEqual(got, want)

    def test_list_formats(self):
        # What v4l2-ctl --list-formats-ext prints of a node, and list-cameras' compact lines.
        self.write("formats-ext.txt", """ioctl: VIDIOC_ENUM_FMT
\tType: Video Capture

\t[0]: 'YUYV' (YUYV 4:2:2)
\t\tSize: Discrete 320x180
\t\t\tInterval: Discrete 0.040s (25.000 fps)
\t\t\tInterval: Discrete 0.080s (12.500 fps)
\t\tSize: Discrete 640x360
\t\t\tInterval: Discrete 0.040s (25.000 fps)
\t\t\tInterval: Discrete 0.080s (12.500 fps)
\t\tSize: Discrete 1280x720
\t\t\tInterval: Discrete 0.100s (10.000 fps)
\t[1]: 'MJPG' (Motion-JPEG, compressed)
\t\tSize: Discrete 1280x720
\t\t\tInterval: Discrete 0.033s (29.970 fps)
""")
        head = "0: vivid (/dev/video0)\n"
        yuyv = "    YUYV (YUYV 4:2:2): 320x180, 640x360 at 25, 12.5 fps; 1280x720 at 10 fps\n"
        mjpg = "    MJPG (Motion-JPEG, compressed): 1280x720 at 29.97 fps\n"
        rows = [
            ("the same", head + yuyv + mjpg, "0", 0),
            ("a rate missing", head + yuyv.replace("25, 12.5", "25") + mjpg, "0", 1),
            ("a size missing", head + yuyv.replace("320x180, ", "") + mjpg, "0", 1),
            ("another order", head + mjpg + yuyv, "0", 1),
            ("a format missing", head + yuyv, "0", 1),
            ("no camera line", yuyv + mjpg, "0", 1),
            ("exit 1", head + yuyv + mjpg, "1", 1),
        ]
        for name, out, status, want in rows:
            with self.subTest(name):
                self.write("list-formats.out", out)
                self.write("list-formats.rc", status + "\n")
                got, line = self.check("list-formats", "list-formats")
                self.assertEqual(got, want, line)

    def test_list_cameras_held(self):
        rows = [("0: vivid (/dev/video0) in use by another program\n", "held", 0),
                ("0: vivid (/dev/video0)\n", "held", 1),
                ("0: vivid (/dev/video0)\n", "free", 0),
                ("0: vivid (/dev/video0) in use by another program\n", "free", 1)]
        for out, held, want in rows:
            with self.subTest(out=out, held=held):
                self.write("list.out", out)
                self.write("list.rc", "0\n")
                got, line = self.check("list-cameras", "list", "1", held)
                self.assertEqual(got, want, line)

    def test_reason(self):
        pattern = r"[^ :]+: /dev/video0 is in use by process [0-9]+ [(]v4l2-ctl[)]"
        rows = [("snapshot: /dev/video0 is in use by process 312 (v4l2-ctl)\n", 0),
                # The library's log besides the reason.
                ("escapi-v4l2: /dev/video0: cannot start: Device or resource busy\n"
                 "webcam-snapshot: /dev/video0 is in use by process 312 (v4l2-ctl)\n", 0),
                # Wine's and libv4l2's own lines besides it.
                ("0024:fixme:qcap:v4l_device_init not all\n"
                 "libv4l2: error setting pixformat: Device or resource busy\n"
                 "snapshot: /dev/video0 is in use by process 312 (v4l2-ctl)\n", 0),
                ("", 1),
                ("snapshot: /dev/video0 is in use (busy)\n", 1),
                # Once per failure, not twice.
                ("snapshot: /dev/video0 is in use by process 312 (v4l2-ctl)\n" * 2, 1)]
        for err, want in rows:
            with self.subTest(err=err):
                self.write("busy.err", err)
                got, line = self.check("reason", "busy", pattern)
                self.assertEqual(got, want, line)

    def test_timings_say_whether_the_sequences_run_on(self):
        def log(sequences):
            return "".join("escapi-v4l2: /dev/video0: frame %d (sequence %d) requested at %d.0 "
                           "ms, delivered at %d.5 ms; 0 older frame(s) skipped\n"
                           % (i + 1, s, 40 * i, 40 * i + 30) for i, s in enumerate(sequences))
        self.write("bars-640x480.rc", "0\n")
        self.write("bars-640x480.err", log(range(3, 13)))
        self.write("bars-1280x720.err", log([1, 2, 3, 4, 5, 6, 8, 9, 10, 11]))
        for r in (1, 2, 3):
            self.write("jpeg-640x480-%d.rc" % r, "0\n")
            self.write("jpeg-640x480-%d.time" % r, "0.9%d\n" % r)
            self.write("jpeg-640x480-%d.err" % r, log(range(1, 10)))  # nine frames: not ten
            self.write("packaged-640x480-%d.rc" % r, "0\n")
            self.write("packaged-640x480-%d.time" % r, "0.8%d\n" % r)
            self.write("packaged-640x480-%d.err" % r, log(range(2, 12)))
            self.write("fswebcam-skip9-640x480-%d.rc" % r, "1\n")
            self.write("fswebcam-skip9-640x480-%d.time" % r,
                       "Command exited with non-zero status 1\n1.0%d\n" % r)
        run = subprocess.run([sys.executable, CHECK, self.dir, "timings"], capture_output=True,
                             text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        for line in ("bars-640x480: sequences 3 4 5 6 7 8 9 10 11 12 (ten in a row)",
                     "bars-1280x720: sequences 1 2 3 4 5 6 8 9 10 11 (not ten in a row)",
                     "snapshot (ten frames) 0.91, 0.92, 0.93 s; snapshot as packaged 0.81, "
                     "0.82, 0.83 s; fswebcam -S 9 (ten frames) 1.01 (exit 1), 1.02 (exit 1), "
                     "1.03 (exit 1) s",
                     "packaged-640x480-3: sequences 2 3 4 5 6 7 8 9 10 11 (ten in a row)",
                     "jpeg-640x480-2: sequences 1 2 3 4 5 6 7 8 9 (not ten in a row)",
                     "time to a JPEG at 1280x720: no fswebcam in this guest"):
            self.assertIn(line, run.stdout)


if __name__ == "__main__":
    unittest.main()
