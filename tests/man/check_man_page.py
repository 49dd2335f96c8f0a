#!/usr/bin/python3
"""Renders a man page from its scdoc source as man would show it, and fails on
what a reader would see broken:

- a source line that starts with '.' or "'", which roff (or scdoc before it)
  takes for a request, so that its first word vanishes from the page;
- any warning of groff with all warnings on (-ww);
- any word of the source that is missing from the rendered page, in order: a
  line that lost its first word, or text that a request swallowed.

Usage: check_man_page.py PAGE.scd [--scdoc PATH] [--groff PATH]
"""
import argparse
import os
import re
import subprocess
import sys

# Characters that scdoc uses as markup or escapes, and that groff turns into
# typographic ones: both sides are compared without them.
DROPPED = re.compile(r"[*_\\]")
TYPOGRAPHIC = str.maketrans({
    "\u2010": "-", "\u2011": "-", "\u2012": "-", "\u2013": "-", "\u2014": "-",
    "\u2212": "-", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"',
    "\u00a0": " ",
})


def words(text):
    return [w for w in DROPPED.sub("", text.translate(TYPOGRAPHIC)).split() if w]


def source_lines(path):
    """(line number, text) of the lines whose words the page must show."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    kept = []
    # The first line, NAME(SECTION), is the page's header, which groff may cut to fit.
    for number, line in enumerate(lines[1:], 2):
        stripped = line.strip()
        if stripped.startswith("```") or stripped.startswith(";"):
            continue  # code fences and scdoc comments
        kept.append((number, re.sub(r"^#+ ", "", stripped)))
    return lines, kept


def render(groff, roff):
    """The page as man shows it on a terminal, without bold and underline, and without
    hyphenation, so that a word broken across lines is broken only at a hyphen of its own."""
    return subprocess.run(
        [groff, "-man", "-Tutf8", "-ww", "-P-cbou", "-rLL=78n", "-rHY=0"],
        input=roff, capture_output=True, check=False, env=dict(os.environ, LC_ALL="C.UTF-8"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--scdoc", default="scdoc")
    parser.add_argument("--groff", default="groff")
    args = parser.parse_args()
    name = os.path.basename(args.page)
    problems = []

    raw, kept = source_lines(args.page)
    in_code = False
    for number, line in enumerate(raw, 1):
        if line.strip().startswith("```"):
            in_code = not in_code
            continue
        if not in_code and line.lstrip().startswith((".", "'")):
            problems.append("%s:%d: starts with %r, which roff takes for a request: %s"
                            % (name, number, line.lstrip()[0], line.strip()))

    try:
        with open(args.page, "rb") as source:
            roff = subprocess.run([args.scdoc], stdin=source, capture_output=True, check=False)
        rendered = render(args.groff, roff.stdout) if roff.returncode == 0 else None
    except FileNotFoundError as error:
        print("%s: %s is not installed (scdoc; groff comes with groff-base)"
              % (name, error.filename))
        return 1
    if roff.returncode != 0:
        problems.append("%s: scdoc failed: %s" % (name, roff.stderr.decode(errors="replace")))
        print("\n".join(problems))
        return 1
    warnings = rendered.stderr.decode(errors="replace").strip()
    if rendered.returncode != 0 or warnings:
        problems.append("%s: groff -ww: %s" % (name, warnings or "exit %d" % rendered.returncode))

    text = rendered.stdout.decode("utf-8", errors="replace")
    # A line may end at a hyphen of the text ("webcam-" / "snapshot"): the word is whole again.
    text = re.sub(r"(\w[-\u2010])\n[ \t]*(?=\S)", r"\1", text)
    page = words(text)
    at = 0
    for number, line in kept:
        for word in words(line):
            try:
                at = page.index(word, at) + 1
            except ValueError:
                problems.append("%s:%d: %r is not on the rendered page: %s"
                                % (name, number, word, line))
                break
        else:
            continue
        break  # after the first loss the order is lost too

    for problem in problems:
        print(problem)
    if not problems:
        print("%s: renders cleanly, every word of the source shown" % name)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
