#!/usr/bin/python3
"""The install test's footprint (scripts/deb/footprint.py): the lines it prints of what an
install added to the fresh root, and its verdict of the package against its peer, on package
lists as install-check.sh writes them ("NAME:ARCH KiB" a line, sorted)."""
import os
import subprocess
import sys
import tempfile
import unittest

FOOTPRINT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "deb", "footprint.py")

BASE = ["apt:amd64 4000", "base-files:amd64 400", "libc6:amd64 12000"]
# Adds four packages, 6500 KiB; one without an installed size (counted as 0).
OURS = sorted(BASE + ["webcam-snapshot:amd64 5000", "libv4l-0:amd64 300",
                      "libsfml-graphics2.5:amd64 1200", "fonts-none:all "])
# Adds five packages, 2700 KiB.
PEER = sorted(BASE + ["fswebcam:amd64 250", "libgd3:amd64 450", "libjpeg62-turbo:amd64 1200",
                      "libpng16-16:amd64 500", "libv4l-0:amd64 300"])
SMALL = sorted(BASE + ["webcam-snapshot:amd64 500"])


class Footprint(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def list(self, name, lines):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def run_footprint(self, *args):
        done = subprocess.run([sys.executable, FOOTPRINT] + list(args), capture_output=True,
                              text=True)
        return done.returncode, done.stdout

    def test_show(self):
        rows = [
            ("ours", OURS, "webcam-snapshot: 4 packages, 6.3 MB",
             "fonts-none libsfml-graphics2.5 libv4l-0 webcam-snapshot "),
            ("peer", PEER, "fswebcam: 5 packages, 2.6 MB",
             "fswebcam libgd3 libjpeg62-turbo libpng16-16 libv4l-0 "),
            ("nothing added", BASE, "nothing: 0 packages, 0.0 MB", " "),
        ]
        base = self.list("base.txt", BASE)
        for name, after, counts, names in rows:
            with self.subTest(name):
                what = counts.split(":")[0]
                status, out = self.run_footprint("show", what, base, self.list(name, after))
                self.assertEqual(status, 0)
                self.assertEqual(out, "install-check: footprint of %s\ninstall-check:   %s\n"
                                 % (counts, names))

    def test_smaller(self):
        rows = [
            ("fewer packages and KiB", SMALL, PEER, 0, ""),
            ("fewer packages, more KiB", sorted(BASE + ["big:amd64 9000"]), PEER, 1,
             "the package adds 1 packages, 9000 KiB; fswebcam 5, 2700 KiB\n"),
            ("fewer packages, as many KiB", sorted(BASE + ["big:amd64 2700"]), PEER, 1,
             "the package adds 1 packages, 2700 KiB; fswebcam 5, 2700 KiB\n"),
            ("more packages and KiB", OURS, PEER, 1,
             "the package adds 4 packages, 6500 KiB; fswebcam 5, 2700 KiB\n"),
            ("as many packages, fewer KiB", sorted(BASE + ["p%d:amd64 10" % i for i in range(5)]),
             PEER, 1, "the package adds 5 packages, 50 KiB; fswebcam 5, 2700 KiB\n"),
            ("as many as the peer", PEER, PEER, 1,
             "the package adds 5 packages, 2700 KiB; fswebcam 5, 2700 KiB\n"),
        ]
        base = self.list("base.txt", BASE)
        for name, ours, peer, want_status, want_out in rows:
            with self.subTest(name):
                got = self.run_footprint("smaller", base, self.list("ours.txt", ours),
                                         "fswebcam", self.list("peer.txt", peer))
                self.assertEqual(got, (want_status, want_out))

    def test_usage(self):
        self.assertEqual(self.run_footprint("show", "only-one")[0], 2)


if __name__ == "__main__":
    unittest.main()
