#!/usr/bin/python3
"""The checks that judge the uvcvideo run's cases (scripts/uvc/check_results.py): each case
here builds a results folder as the guest leaves it (the program's output, exit status,
arguments, the library's log, the picture in the case's own folder), runs the check on it and
looks at its exit status and its line."""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image  # Debian's python3-pil

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "uvc", "check_results.py")
# The bars as the library converts the camera's YUYV: white, yellow, ..., black.
BARS = [(254, 254, 254), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 254), (254, 0, 0),
        (0, 0, 255), (0, 0, 0)]
NO_FRAME = "Capture failed - no frame from device 0 within 5 seconds."


def log(sequences, fourcc="YUYV", size="640x480"):
    lines = ["escapi-v4l2: /dev/video0: %s %s, bytesperline 1280, 1 plane(s), for %s; "
             "1/30 s per frame" % (fourcc, size, size)]
    lines += ["escapi-v4l2: /dev/video0: frame %d (sequence %d) requested at %d.0 ms, delivered "
              "at %d.5 ms; 0 older frame(s) skipped, conversion 1.0 ms" % (i + 1, s, 100 * i,
                                                                           100 * i + 50)
              for i, s in enumerate(sequences)]
    return "\n".join(lines) + "\n"


class UvcChecks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def picture(self, case, name, width=640, height=480, bars=BARS):
        folder = os.path.join(self.dir, "saved", case)
        os.makedirs(folder, exist_ok=True)
        image = Image.new("RGB", (width, height))
        for i, colour in enumerate(bars):
            image.paste(colour, (i * width // 8, 0, (i + 1) * width // 8, height))
        image.save(os.path.join(folder, name))

    def case(self, case, status, out, args, sequences, fourcc="YUYV"):
        self.write(case + ".rc", "%d\n" % status)
        self.write(case + ".out", "".join(line + "\n" for line in out))
        self.write(case + ".args", "".join(a + "\n" for a in args))
        self.write(case + ".err", log(sequences, fourcc))
        self.write(case + ".time", "2.50\n")
        os.makedirs(os.path.join(self.dir, "saved", case), exist_ok=True)

    def check(self, case):
        run = subprocess.run([sys.executable, CHECK, self.dir, "expected", case],
                             capture_output=True, text=True)
        return run.returncode, (run.stdout.splitlines() or [""])[0]

    def test_pictures(self):
        args = ["error-flag.png", "0", "640", "480"]
        line = "Args: error-flag.png - 0 - 640 - 480"
        good = list(range(1, 20, 2))  # the camera spoils frames 4, 6, 8, ...
        dark_bar = [BARS[0]] * 7 + [(40, 40, 40)]
        rows = [
            ("bars, exact size, the one line", 0, [line], good, {}, 0, "picture 640x480"),
            ("an extra line", 0, [line, "Saved."], good, {}, 1, "FAIL standard output"),
            ("the Args line differs", 0, [line + " "], good, {}, 1, "FAIL standard output"),
            ("exit 2", 2, [line], good, {}, 1, "FAIL exit 2, not 0"),
            ("another size", 0, [line], good, {"width": 320, "height": 240}, 1,
             "FAIL picture is 320x240"),
            ("a bar wrong", 0, [line], good, {"bars": dark_bar}, 1, "FAIL"),
            ("a spoiled frame taken", 0, [line], good[:9] + [20], {}, 1,
             "FAIL spoiled frames taken: sequence [20]"),
            ("nine frames", 0, [line], good[:9], {}, 1, "FAIL the library's log shows 9"),
        ]
        for name, status, out, sequences, picture, code, first in rows:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.case("error-flag", status, out, args, sequences)
                self.picture("error-flag", args[0], **picture)
                got_code, got_line = self.check("error-flag")
                self.assertEqual(got_code, code, got_line)
                self.assertIn(first, got_line)

    def test_no_frame(self):
        args = ["stop.png", "0", "640", "480"]
        lines = ["Args: stop.png - 0 - 640 - 480", NO_FRAME]
        rows = [
            ("the line, exit 2, nothing left", 2, lines, None, 0, "no frame, exit 2"),
            ("a picture left", 2, lines, "stop.png", 1, "FAIL left in its folder: ['stop.png']"),
            ("a scratch file left", 2, lines, ".stop.png.part", 1, "FAIL left in its folder"),
            ("exit 0", 0, lines, None, 1, "FAIL exit 0, not 2"),
            ("the line missing", 2, lines[:1], None, 1, "FAIL standard output"),
        ]
        for name, status, out, left, code, first in rows:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.case("stop", status, out, args, [0])
                if left:
                    self.write(os.path.join("saved", "stop", left), "x")
                got_code, got_line = self.check("stop")
                self.assertEqual(got_code, code, got_line)
                self.assertIn(first, got_line)

    def test_unplug_says_why(self):
        args = ["unplug.png", "0", "640", "480"]
        lines = ["Args: unplug.png - 0 - 640 - 480", NO_FRAME]
        reason = "snapshot: /dev/video0: the camera stopped delivering frames (No such device)\n"
        for name, extra, code in [("the reason on standard error", reason, 0),
                                  ("no reason", "", 1),
                                  ("another reason", reason.replace("No such", "Some"), 1)]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.case("unplug", 2, lines, args, [0])
                with open(os.path.join(self.dir, "unplug.err"), "a") as f:
                    f.write(extra)
                got_code, got_line = self.check("unplug")
                self.assertEqual(got_code, code, got_line)

    def test_exposure_ramp_without_the_hold(self):
        # Frame 75 of the 150-frame ramp: white at half gain, Y' 125, RGB 127.
        case = "exposure-ramp-no-hold"
        args = [case + ".png", "0", "640", "480"]
        line = "Args: %s.png - 0 - 640 - 480" % case
        half = [(127, 127, 127)] + BARS[1:]
        rows = [
            ("the frame taken, as dim as the camera made it", 75, half, 0, "frame 75 of a 150"),
            ("brighter than the frame taken", 75, BARS, 1, "FAIL white bar (254, 254, 254)"),
            ("after the ramp, bright", 160, BARS, 0, "frame 160 of a 150"),
        ]
        for name, last, bars, code, first in rows:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.case(case, 0, [line], args, list(range(last - 9, last + 1)))
                self.picture(case, args[0], bars=bars)
                got_code, got_line = self.check(case)
                self.assertEqual(got_code, code, got_line)
                self.assertIn(first, got_line)

    def test_a_case_that_did_not_run(self):
        code, line = self.check("stop")
        self.assertEqual((code, line), (1, "FAIL the case did not run (no stop.rc)"))


if __name__ == "__main__":
    unittest.main()
