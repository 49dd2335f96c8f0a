#!/usr/bin/python3
"""apt's sources files, and the deb-src entries derived from their binary entries.

Both forms apt reads: one-line entries ("deb [options] URI suite components",
in sources.list and *.list) and deb822 stanzas (*.sources). A derived entry
keeps its binary entry's URI, suites, components and options (signed-by,
arch, ...) and is written in its file's own form.

  apt_sources.py add-source-entries APT_DIR [CODENAME]
      unless APT_DIR's files hold a deb-src entry of release CODENAME already,
      writes the entries derived from their binary entries of that release to
      APT_DIR/sources.list.d/snapshot-src.list and .sources and prints the
      files written; fails when there is nothing to derive from

  apt_sources.py has-source-entry APT_DIR [CODENAME]
      succeeds when APT_DIR's files hold a deb-src entry of release CODENAME
      (what add-source-entries would leave alone), changing nothing

CODENAME defaults to $RELEASE_CODENAME, else VERSION_CODENAME of /etc/os-release.
"""

import dataclasses
import os
import pathlib
import re
import sys

# The name of the files that this script writes.
ADDED_NAME = "snapshot-src"


@dataclasses.dataclass
class Entry:
    type: str  # "deb" or "deb-src"
    suites: list
    text: str  # the entry as written, without its type


def is_deb822(path):
    return pathlib.Path(path).suffix == ".sources"


def _one_line_entries(lines):
    for line in lines:
        match = re.match(r"[ \t]*(deb(?:-src)?)[ \t]+(.*)", line)
        if not match:
            continue  # comments, blank lines
        kind, rest = match.groups()
        fields = re.sub(r"^\[[^]]*\][ \t]*", "", rest).split()
        yield Entry(kind, fields[1:2], rest)


def _stanzas(lines):
    """deb822 stanzas as lists of fields, each field its lines; comments dropped."""
    stanza = []
    for line in lines:
        if re.match(r"[ \t]*#", line):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza = []
        elif line[0] in " \t" and stanza:
            stanza[-1].append(line)  # continuation of the field before
        else:
            stanza.append([line])
    if stanza:
        yield stanza


def _deb822_entries(lines):
    for stanza in _stanzas(lines):
        values, body = {}, []
        for field in stanza:
            name, _, value = field[0].partition(":")
            values[name.strip().lower()] = value.strip()
            if name.strip().lower() != "types":
                body.extend(field)
        if values.get("enabled", "").lower() == "no":
            continue
        for kind in values.get("types", "").split():
            yield Entry(kind, values.get("suites", "").split(), "\n".join(body))


def entries(path):
    """Every enabled entry of a sources file, one per type."""
    lines = pathlib.Path(path).read_text().splitlines()
    return list(_deb822_entries(lines) if is_deb822(path) else _one_line_entries(lines))


def of_release(entry, codename):
    """Whether the entry is of release CODENAME (any when it is empty): a suite
    CODENAME or CODENAME-* (bookworm-updates, bookworm-security, ...). Entries
    of other distributions (a vendor's repository) are left out of what is
    derived: most have no source packages, and apt-get update would fail on them."""
    return not codename or any(s == codename or s.startswith(codename + "-") for s in entry.suites)


def source_entries(path, codename=""):
    """The deb-src entries for the binary entries of PATH, as PATH's form writes them."""
    derived = [e for e in entries(path) if e.type == "deb" and of_release(e, codename)]
    if is_deb822(path):
        return "\n\n".join(f"Types: deb-src\n{e.text}" for e in derived)
    return "\n".join(f"deb-src {e.text}" for e in derived)


def source_files(apt_dir):
    """The files apt reads its entries from."""
    apt_dir = pathlib.Path(apt_dir)
    listed = apt_dir / "sources.list.d"
    files = [apt_dir / "sources.list"]
    files += sorted(listed.glob("*.list")) + sorted(listed.glob("*.sources"))
    return [f for f in files if f.is_file()]


def has_source_entry(apt_dir, codename=""):
    return any(e.type == "deb-src" and of_release(e, codename)
               for f in source_files(apt_dir) for e in entries(f))


def add_source_entries(apt_dir, codename):
    """Writes the derived deb-src entries unless the release has one; returns the files written."""
    if has_source_entry(apt_dir, codename):
        return []
    derived = {".list": [], ".sources": []}
    for f in source_files(apt_dir):
        text = source_entries(f, codename)  # nothing from the files written here: deb-src only
        if text:
            derived[".sources" if is_deb822(f) else ".list"].append(text)
    written = []
    for suffix, texts in derived.items():
        if texts:
            target = pathlib.Path(apt_dir, "sources.list.d", ADDED_NAME + suffix)
            target.write_text(("\n\n" if suffix == ".sources" else "\n").join(texts) + "\n")
            written.append(target)
    if not written:
        raise LookupError(f"no Debian entry in {apt_dir} to derive a deb-src entry from")
    return written


def release_codename():
    if os.environ.get("RELEASE_CODENAME"):
        return os.environ["RELEASE_CODENAME"]
    try:
        lines = pathlib.Path("/etc/os-release").read_text().splitlines()
    except OSError:
        return ""
    for line in lines:
        name, _, value = line.partition("=")
        if name == "VERSION_CODENAME":
            return value.strip().strip("\"'")
    return ""


def main(args):
    if len(args) in (2, 3) and args[0] == "add-source-entries":
        codename = args[2] if len(args) == 3 else release_codename()
        try:
            written = add_source_entries(args[1], codename)
        except LookupError as error:
            print(error, file=sys.stderr)
            return 1
        for path in written:
            print(path)
        if written:
            print(f"added deb-src entries for {codename} to {args[1]}/sources.list.d/",
                  file=sys.stderr)
        return 0
    if len(args) in (2, 3) and args[0] == "has-source-entry":
        codename = args[2] if len(args) == 3 else release_codename()
        return 0 if has_source_entry(args[1], codename) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
