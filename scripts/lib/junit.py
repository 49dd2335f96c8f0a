"""The test cases of a JUnit XML report, as ctest (--output-junit) and GoogleTest
(--gtest_output=xml) write it: each case's suite, name, outcome and message.

    import junit
    cases = junit.read(path)        # raises junit.Unreadable: no such file, or not XML
    junit.count(cases)              # {"passed": N, "skipped": N, "failed": N}

A case failed when it holds a <failure> or <error>, or ctest marked it status="fail"; it was
skipped when it holds a <skipped>, ctest marked it notrun or disabled (a disabled test has no
<skipped>), or GoogleTest marked it result="skipped"; otherwise it passed.
"""
import collections
import xml.etree.ElementTree as ElementTree

PASSED, SKIPPED, FAILED = "passed", "skipped", "failed"
OUTCOMES = (PASSED, SKIPPED, FAILED)


class Unreadable(Exception):
    """The report is missing or is not XML; the message says which."""


class Case(collections.namedtuple("Case", "suite name outcome message output")):
    """suite: the enclosing <testsuite>'s name; message: the failure's or skip's message
    (stripped, "" for a case that passed); output: its <system-out>."""
    __slots__ = ()

    @property
    def full_name(self):
        """SUITE.NAME, as GoogleTest lists its cases."""
        return self.suite + "." + self.name


def _outcome(test):
    for tag in ("failure", "error"):
        element = test.find(tag)
        if element is not None:
            return FAILED, element
    if test.get("status") == "fail":
        return FAILED, None
    element = test.find("skipped")
    if (element is not None or test.get("status") in ("notrun", "disabled", "skipped")
            or test.get("result") == "skipped"):
        return SKIPPED, element
    return PASSED, None


def read(path):
    """The cases of the report at PATH, in the report's order."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        raise Unreadable(str(error)) from error
    cases = []
    # ctest's root is its one <testsuite>; GoogleTest's is <testsuites>, a <testsuite> a suite.
    for suite in root.iter("testsuite"):
        for test in suite.findall("testcase"):
            outcome, element = _outcome(test)
            message = (element.get("message") or "").strip() if element is not None else ""
            cases.append(Case(suite.get("name", ""), test.get("name", ""), outcome, message,
                              test.findtext("system-out") or ""))
    return cases


def count(cases):
    """How many of CASES passed, were skipped and failed."""
    counts = dict.fromkeys(OUTCOMES, 0)
    for case in cases:
        counts[case.outcome] += 1
    return counts
