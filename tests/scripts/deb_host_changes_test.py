#!/usr/bin/python3
"""Tests that scripts/deb.sh --host-changes says what the package build would change on the
machine (the deb-src entries it would add, the cache it would make) and changes nothing, on a
fake /etc/apt and cache folder."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
FIXTURES = HERE / "sources"


class HostChanges(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        self.apt = self.root / "apt"
        (self.apt / "sources.list.d").mkdir(parents=True)
        self.cache = self.root / "cache"

    def files(self):
        return sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*"))

    def host_changes(self):
        before = self.files()
        run = subprocess.run(
            ["bash", str(ROOT / "scripts" / "deb.sh"), "--host-changes"],
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "APT_SOURCES_DIR": str(self.apt),
                 "SNAPSHOT_CACHE": str(self.cache), "RELEASE_CODENAME": "bookworm"},
            capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.files(), before, "--host-changes changed files")
        return run.stderr

    def test_names_the_source_entries_and_the_cache_it_would_add(self):
        shutil.copy(FIXTURES / "debootstrap.list", self.apt / "sources.list")
        said = self.host_changes()
        self.assertIn("deb.sh: this build changes the machine, as root:\n", said)
        self.assertIn("adds deb-src entries to %s/sources.list.d/snapshot-src.list" % self.apt,
                      said)
        self.assertIn("makes %s, for Debian's sources" % self.cache, said)

    def test_says_nothing_of_what_is_there_already(self):
        shutil.copy(FIXTURES / "mixed.sources", self.apt / "sources.list.d" / "mirror.sources")
        (self.cache / "sources").mkdir(parents=True)
        said = self.host_changes()
        self.assertNotIn("deb-src", said)
        self.assertNotIn("makes ", said)

    def test_fetched_sources_need_no_entry(self):
        shutil.copy(FIXTURES / "debootstrap.list", self.apt / "sources.list")
        (self.cache / "sources").mkdir(parents=True)
        for package in ("libsfml", "ffmpeg"):
            (self.cache / "sources" / (".%s.fetched" % package)).touch()
        self.assertNotIn("deb-src", self.host_changes())


if __name__ == "__main__":
    unittest.main()
