#!/usr/bin/python3
"""Tests the deb-src derivation of scripts/lib/apt_sources.py on sources files
of both forms, and need_source_entry of scripts/lib/common.sh on a fake
/etc/apt with apt itself stubbed out: no network, no change to the machine."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
FIXTURES = HERE / "sources"
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
import apt_sources  # noqa: E402

# need_source_entry with the root and apt steps stubbed: apt-get's calls go to
# $APT_SOURCES_DIR/apt.log.
NEED_SOURCE_ENTRY = """
source "$1"
as_root() { "$@"; }
apt_get() { echo "apt-get $*" >> "$APT_SOURCES_DIR/apt.log"; }
need_source_entry
"""


class Derive(unittest.TestCase):
    def test_each_fixture_gives_its_expected_entries(self):
        inputs = sorted(FIXTURES.glob("*.list")) + sorted(FIXTURES.glob("*.sources"))
        self.assertEqual(len(inputs), 4)
        for source in inputs:
            with self.subTest(source.name):
                expected = source.with_suffix(".expected").read_text()
                self.assertEqual(apt_sources.source_entries(source, "bookworm") + "\n", expected)

    def test_another_release_derives_nothing(self):
        self.assertEqual(apt_sources.source_entries(FIXTURES / "installer.list", "trixie"), "")

    def test_no_release_derives_every_binary_entry(self):
        text = apt_sources.source_entries(FIXTURES / "installer.list")
        self.assertEqual(text.count("deb-src "), 5)
        self.assertIn("deb-src https://deb.nodesource.com/node_20.x nodistro main", text)


class NeedSourceEntry(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.apt = pathlib.Path(scratch.name)
        (self.apt / "sources.list.d").mkdir()

    def given(self, fixture, target):
        (self.apt / target).write_text((FIXTURES / fixture).read_text())

    def run_need_source_entry(self, codename="bookworm"):
        env = {"PATH": "/usr/bin:/bin", "APT_SOURCES_DIR": str(self.apt),
               "RELEASE_CODENAME": codename}
        return subprocess.run(["bash", "-c", NEED_SOURCE_ENTRY, "bash",
                               str(ROOT / "scripts" / "lib" / "common.sh")],
                              env=env, capture_output=True, text=True)

    def added(self):
        return sorted(p.name for p in (self.apt / "sources.list.d").glob("snapshot-src.*"))

    def updates(self):
        log = self.apt / "apt.log"
        return log.read_text().count(" update") if log.exists() else 0

    def test_classic_sources_list_as_debootstrap_writes_it(self):
        self.given("debootstrap.list", "sources.list")
        self.assertEqual(self.run_need_source_entry().returncode, 0)
        self.assertEqual(self.added(), ["snapshot-src.list"])
        self.assertEqual((self.apt / "sources.list.d/snapshot-src.list").read_text(),
                         (FIXTURES / "debootstrap.expected").read_text())
        self.assertEqual(self.updates(), 1)
        # The entry now exists: a second call changes nothing and updates nothing.
        self.assertEqual(self.run_need_source_entry().returncode, 0)
        self.assertEqual(self.added(), ["snapshot-src.list"])
        self.assertEqual(self.updates(), 1)

    def test_deb822_sources_as_debian_container_images_write_them(self):
        self.given("container.sources", "sources.list.d/debian.sources")
        self.assertEqual(self.run_need_source_entry().returncode, 0)
        self.assertEqual(self.added(), ["snapshot-src.sources"])
        self.assertEqual((self.apt / "sources.list.d/snapshot-src.sources").read_text(),
                         (FIXTURES / "container.expected").read_text())
        self.assertEqual(self.updates(), 1)

    def test_both_forms_at_once_each_in_its_own_file(self):
        self.given("debootstrap.list", "sources.list")
        self.given("container.sources", "sources.list.d/debian.sources")
        self.assertEqual(self.run_need_source_entry().returncode, 0)
        self.assertEqual(self.added(), ["snapshot-src.list", "snapshot-src.sources"])
        self.assertEqual(self.updates(), 1)

    def test_an_existing_deb_src_entry_of_the_release_is_kept(self):
        # Inside a "deb deb-src" stanza.
        self.given("mixed.sources", "sources.list.d/mirror.sources")
        self.assertEqual(self.run_need_source_entry().returncode, 0)
        self.assertEqual(self.added(), [])
        self.assertFalse((self.apt / "apt.log").exists())

    def test_nothing_of_the_release_to_derive_from_fails_clearly(self):
        self.given("debootstrap.list", "sources.list")
        run = self.run_need_source_entry("trixie")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("no Debian entry", run.stderr)
        self.assertEqual(list((self.apt / "sources.list.d").iterdir()), [])
        self.assertFalse((self.apt / "apt.log").exists())


if __name__ == "__main__":
    unittest.main()
