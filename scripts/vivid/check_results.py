#!/usr/bin/python3
"""One check of the camera test guest's results (scripts/lib/vm.py left them).

Usage: check_results.py RESULTS_DIR CHECK CASE [ARGUMENTS...]
       check_results.py RESULTS_DIR timings
CHECK is one of the functions in CHECKS below. Exits 0 when the check holds,
1 when it does not (with why), 77 when the guest could not run on this machine.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import junit  # noqa: E402  (scripts/lib/junit.py)

# The 100% colour bars of vivid as (Y, U, V), left to right.
BARS_YUV = [(234, 128, 128), (209, 16, 146), (168, 165, 16), (144, 54, 34),
            (106, 201, 221), (81, 90, 239), (40, 239, 109), (16, 128, 128)]
BAR_NAMES = ["white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"]
TOLERANCE = 4  # per channel: rounding in the conversion; samples stay clear of the bar edges
BUSY_LINE = "Capture failed - device may already be in use."
NO_DEVICES_LINE = "ESCAPI initialization failure or no devices found."
SKIPPED = 77


class CheckFailed(Exception):
    pass


class Skipped(Exception):
    pass


def bt601(y, u, v):
    """Limited-range BT.601 YCbCr to 8-bit RGB."""
    c, d, e = 1.164383 * (y - 16), u - 128, v - 128
    rgb = (c + 1.596027 * e, c - 0.391762 * d - 0.812968 * e, c + 2.017232 * d)
    return tuple(max(0, min(255, round(x))) for x in rgb)


EXPECTED = [bt601(*yuv) for yuv in BARS_YUV]


class Results:
    def __init__(self, folder):
        self.folder = folder

    def path(self, name):
        return os.path.join(self.folder, name)

    def text(self, name):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def status(self, case):
        text = self.text(case + ".rc").strip()
        return int(text) if text.isdigit() else None

    def negotiated(self, case):
        """(format, width, height) the library set, from its log: the V4L2
        library's fourcc, or the subtype that reached the DirectShow
        library's Sample Grabber."""
        log = self.text(case + ".err")
        # The last one: a camera that the V4L2 library found busy may have set a format before
        # the PipeWire library got it.
        found = (re.findall(r": (\w{2,4}) (\d+)x(\d+), bytesperline", log) or
                 re.findall(r"^escapi-dshow: connected (\w+) (\d+)x(\d+) ", log, re.M))
        return (found[-1][0], int(found[-1][1]), int(found[-1][2])) if found else None

    def expect_status(self, case, status):
        if self.status(case) != status:
            raise CheckFailed("exit %s, not %d; output %r" % (self.status(case), status,
                                                              self.text(case + ".out").strip()))


def device_count(results, case, expected):
    """The usage report names EXPECTED devices and the program exits 1."""
    results.expect_status(case, 1)
    out = results.text(case + ".out").splitlines()
    count = None
    if "DEVICE-COUNT:" in out:
        index = out.index("DEVICE-COUNT:")
        if index + 1 < len(out) and re.fullmatch(r"   -?\d+", out[index + 1]):
            count = int(out[index + 1])
    if count != int(expected):
        raise CheckFailed("device count %s, not %s" % (count, expected))
    return "count %d" % count


def list_cameras(results, case, expected, held="free"):
    """list-cameras prints one numbered vivid camera a line; with "held", each is marked in
    use by another program (one streams from it)."""
    results.expect_status(case, 0)
    listed = results.text(case + ".out").splitlines()
    mark = " in use by another program" if held == "held" else ""
    if len(listed) != int(expected) or not all(
            re.fullmatch(r"%d: vivid\b.* \(/dev/video\d+\)%s" % (i, mark), line)
            for i, line in enumerate(listed)):
        raise CheckFailed("listed %r" % listed)
    return "%r" % listed


def fps_values(text):
    return sorted(round(float(f), 2) for f in text.split(", "))


def list_formats(results, case):
    """list-cameras --formats shows the formats, sizes and frame rates that v4l2-ctl
    --list-formats-ext lists of the same node (formats-ext.txt), in its order."""
    results.expect_status(case, 0)
    ours, fourcc = {}, None
    lines = results.text(case + ".out").splitlines()
    if not lines or not re.fullmatch(r"0: vivid\b.* \(/dev/video0\)", lines[0]):
        raise CheckFailed("listed %r" % lines[:1])
    order = []
    for line in lines[1:]:
        match = re.fullmatch(r"    (\S+)(?: \(.*\))?: (.*)", line)
        if not match:
            raise CheckFailed("format line %r" % line)
        fourcc = match.group(1)
        order.append(fourcc)
        ours[fourcc] = {}
        for group in match.group(2).split("; "):
            sizes, _, rates = group.partition(" at ")
            for size in sizes.split(", "):
                ours[fourcc][size] = fps_values(rates[:-len(" fps")]) if rates else []
    theirs, order_theirs, size = {}, [], None
    for line in results.text("formats-ext.txt").splitlines():
        found = re.search(r"\[\d+\]: '([^']*)'", line)
        if found:
            fourcc = found.group(1).replace(" ", "")  # 'Y10 ', 'Y16 -BE': ours has no spaces
            order_theirs.append(fourcc)
            theirs[fourcc] = {}
            continue
        found = re.search(r"Size: Discrete (\d+x\d+)", line)
        if found:
            size = found.group(1)
            theirs[fourcc][size] = []
            continue
        found = re.search(r"Interval: Discrete [\d.]+s \(([\d.]+) fps\)", line)
        if found:
            theirs[fourcc][size].append(round(float(found.group(1)), 2))
    for sizes in theirs.values():
        for rates in sizes.values():
            rates.sort()
    if not theirs:
        raise CheckFailed("v4l2-ctl listed no format: %r" % results.text("formats-ext.txt")[:200])
    if order != order_theirs:
        raise CheckFailed("formats %s, v4l2-ctl %s" % (" ".join(order), " ".join(order_theirs)))
    for fourcc in order:
        if ours[fourcc] != theirs[fourcc]:
            raise CheckFailed("%s: listed %r, v4l2-ctl %r" % (fourcc, ours[fourcc], theirs[fourcc]))
    return "%d formats, %d sizes, as v4l2-ctl lists them" % (
        len(ours), sum(len(sizes) for sizes in ours.values()))


def bars(results, case, width, height, fourcc="-", min_bars=6):
    """The snapshot is WIDTH x HEIGHT and shows the bars where a centre crop of
    the negotiated camera picture, scaled to the request, puts them."""
    width, height, min_bars = int(width), int(height), int(min_bars)
    results.expect_status(case, 0)
    camera = results.negotiated(case)
    if camera is None:
        raise CheckFailed("no negotiated format in the library's log")
    if fourcc != "-" and camera[0] != fourcc:
        raise CheckFailed("negotiated %s, not %s" % (camera[0], fourcc))
    from PIL import Image  # Debian's python3-pil, which scripts/lib/vm.py installs

    try:
        with Image.open(results.path(case + ".png")) as picture:
            if picture.format != "PNG":
                raise CheckFailed("the picture is %s, not PNG" % picture.format)
            rgb = picture.convert("RGB")
    except OSError as error:
        raise CheckFailed("picture: %s" % error)
    if rgb.size != (width, height):
        raise CheckFailed("picture is %dx%d" % rgb.size)
    _, cam_w, cam_h = camera
    # The part of the camera picture that the request's aspect ratio keeps.
    if cam_w * height > width * cam_h:
        crop_w = round(cam_h * width / height)
        x0 = (cam_w - crop_w) // 2 // 2 * 2
    else:
        crop_w, x0 = cam_w, 0
    scale = width / crop_w
    bar_w = cam_w / 8
    errors, seen = [], []
    for i, expected in enumerate(EXPECTED):
        left, right = (i * bar_w - x0) * scale, ((i + 1) * bar_w - x0) * scale
        if left < 0 or right > width:
            continue  # cropped away
        seen.append(BAR_NAMES[i])
        # Inside each bar, clear of the filter's reach at its edges.
        for fraction in (0.2, 0.5, 0.8):
            x = int(left + (right - left) * fraction)
            for y in (1, height // 2, height - 2):
                compare_pixel(rgb, x, y, BAR_NAMES[i], expected, errors)
    if len(seen) < min_bars:
        errors.append("only %d bars in view" % len(seen))
    if errors:
        raise CheckFailed("; ".join(errors[:4]))
    return "camera %s %dx%d, bars %s" % (camera[0], cam_w, cam_h, " ".join(seen))


def compare_pixel(rgb, x, y, name, expected, errors):
    """Adds an error when the pixel at (x, y) is not `expected` within TOLERANCE."""
    got = rgb.getpixel((x, y))
    if max(abs(a - b) for a, b in zip(got, expected)) > TOLERANCE:
        errors.append("%s at (%d,%d): %s, want %s" % (name, x, y, got, expected))


def picture_rgb(results, case, width, height):
    from PIL import Image  # Debian's python3-pil, which scripts/lib/vm.py installs

    try:
        with Image.open(results.path(case + ".png")) as picture:
            rgb = picture.convert("RGB")
    except OSError as error:
        raise CheckFailed("picture: %s" % error)
    if rgb.size != (width, height):
        raise CheckFailed("picture is %dx%d" % rgb.size)
    return rgb


def upright(results, case, width, height):
    """vivid's horizontal colour bars, the first bar on top: the picture is the
    right way up (upside down, black would be on top)."""
    width, height = int(width), int(height)
    results.expect_status(case, 0)
    rgb = picture_rgb(results, case, width, height)
    errors = []
    for i, expected in enumerate(EXPECTED):
        top, bottom = i * height / 8, (i + 1) * height / 8
        for fraction in (0.2, 0.5, 0.8):
            y = int(top + (bottom - top) * fraction)
            for x in (1, width // 2, width - 2):
                compare_pixel(rgb, x, y, BAR_NAMES[i], expected, errors)
    if errors:
        raise CheckFailed("; ".join(errors[:4]))
    return "bars top to bottom: %s" % " ".join(BAR_NAMES)


def camera_size(results, case, width, height):
    """The library asked the camera for WIDTH x HEIGHT (and scaled from there)."""
    camera = results.negotiated(case)
    if camera is None or camera[1:] != (int(width), int(height)):
        raise CheckFailed("camera picture %s, not %sx%s" % (camera, width, height))
    return "camera %s %dx%d" % camera


def saved(results, case):
    """The snapshot exits 0 and leaves its picture."""
    results.expect_status(case, 0)
    if not os.path.exists(results.path(case + ".png")):
        raise CheckFailed("no picture")
    return "saved"


def quiet(results, case):
    """Without the library's log, nothing of the library or of libswscale on
    standard error."""
    noisy = [line for line in results.text(case + ".err").splitlines()
             if "swscaler" in line or line.startswith("escapi-")]
    if noisy:
        raise CheckFailed("on standard error: %s" % noisy[0])
    return "nothing on standard error"


def refused(results, case):
    """The device cannot be opened: the busy line, exit 2, no picture."""
    results.expect_status(case, 2)
    if BUSY_LINE not in results.text(case + ".out").splitlines():
        raise CheckFailed("no line %r" % BUSY_LINE)
    if os.path.exists(results.path(case + ".png")):
        raise CheckFailed("a picture was left")
    return "refused"


def no_devices(results, case):
    """The library sees no camera: the initialisation failure line, exit 2, no picture."""
    results.expect_status(case, 2)
    if NO_DEVICES_LINE not in results.text(case + ".out").splitlines():
        raise CheckFailed("no line %r" % NO_DEVICES_LINE)
    if os.path.exists(results.path(case + ".png")):
        raise CheckFailed("a picture was left")
    return "no devices"


def replayed(results, case):
    """A check that the guest ran itself (a scripts/windows/wine.sh case): its
    output, and its exit status as this check's."""
    status = results.status(case)
    print(results.text(case + ".out").rstrip())
    if status == SKIPPED:
        raise Skipped("skipped in the guest")
    if status != 0:
        raise CheckFailed("exit %s in the guest" % status)
    return "passed in the guest"


def e2e_table(results, case, test_binary):
    """The guest ran the end-to-end table of TEST_BINARY: every case the binary
    lists ran, and each one passed or was skipped (shown with its reason). CASE.shards,
    where present, holds the number of shards the table ran in."""
    listing = subprocess.run([test_binary, "--gtest_list_tests"], capture_output=True, text=True,
                             check=True).stdout
    expected, suite = [], ""
    for line in listing.splitlines():
        name = line.split("#")[0].rstrip()
        if not name.startswith(" "):
            suite = name
        elif name.strip():
            expected.append(suite + name.strip())
    # One report, or one per shard where the guest ran the table in parts side by side
    # (CASE.0.xml, CASE.1.xml, ...); a shard that left none fails the check.
    text = results.text(case + ".shards").strip()
    shards = int(text) if text.isdigit() else 0
    reports = [case + ".xml"] if shards == 0 else ["%s.%d.xml" % (case, i) for i in range(shards)]
    cases = []
    try:
        for report in reports:
            cases += junit.read(results.path(report))
    except junit.Unreadable as error:
        raise CheckFailed("no results of the table (%s); its output ends: %s"
                          % (error, results.text(case + ".out")[-2000:]))
    labels = {junit.PASSED: "passed", junit.SKIPPED: "skipped: ", junit.FAILED: "FAILED: "}
    outcome = {test.full_name: labels[test.outcome] + test.message for test in cases}
    missing = [name for name in expected if name not in outcome]
    failed = [name for name in expected if outcome.get(name, "").startswith("FAILED")]
    passed = sum(1 for name in expected if outcome.get(name) == "passed")
    summary = "%d cases: %d passed, %d skipped, %d failed, %d not run; exit %s" % (
        len(expected), passed, len(expected) - passed - len(failed) - len(missing), len(failed),
        len(missing), results.status(case))
    print(summary)
    for name in expected:
        if outcome.get(name, "passed") != "passed":
            lines = outcome[name].splitlines()
            print("%s: %s" % (name, " ".join(line.strip() for line in lines[:3])))
    if failed or missing or results.status(case) != 0 or not expected:
        raise CheckFailed(summary + (("; not run: " + ", ".join(missing[:10])) if missing else ""))
    return "every case ran, none failed"


def backend(results, case, which):
    """The frames came through WHICH back end (pipewire or v4l2), as the library's log says."""
    log = results.text(case + ".err")
    through = {name: re.search(r"^escapi-%s: .*: frame \d+ \(sequence \d+\) requested" % name,
                               log, re.M) is not None for name in ("pipewire", "v4l2")}
    if not through[which] or any(through[name] for name in through if name != which):
        raise CheckFailed("frames delivered through %s" % (
            " and ".join(name for name in through if through[name]) or "neither"))
    return "through %s" % which


def loaded(results, case, expected):
    """libpipewire was loaded (EXPECTED yes) or not (no), by the loader's LD_DEBUG=libs log."""
    found = "libpipewire-0.3.so" in results.text(case + ".err")
    if found != (expected == "yes"):
        raise CheckFailed("libpipewire %s" % ("loaded" if found else "not loaded"))
    return "libpipewire %s" % ("loaded" if found else "not loaded")


def within(results, case, seconds):
    """The case's run ended within SECONDS (a deadline, not a speed measurement)."""
    text = results.text(case + ".time").split()
    if not text:
        raise CheckFailed("no time measured")
    wall = float(text[-1])
    if wall > float(seconds):
        raise CheckFailed("took %.1f s" % wall)
    return "%.1f s" % wall


def says(results, case, text):
    """Standard error holds the line TEXT."""
    if text not in results.text(case + ".err").splitlines():
        raise CheckFailed("no line %r on standard error: %r" % (text, results.text(case + ".err")))
    return "says %r" % text


# What others write on the program's standard error: Wine's debug channels ("0024:fixme:...")
# and libv4l2, which Wine's capture filter uses.
OTHERS = re.compile(r"[0-9a-f]{4}:(fixme|err|warn|trace):|libv4l2: ")


def reason(results, case, pattern):
    """Standard error holds one line besides the library's log (escapi-..., escapi: ...) and
    what Wine and libv4l2 write, the reason for the failure, and it matches PATTERN (a regular
    expression, the whole line)."""
    lines = [line for line in results.text(case + ".err").splitlines()
             if not line.startswith("escapi") and not OTHERS.match(line)]
    if len(lines) != 1:
        raise CheckFailed("%d lines besides the log on standard error, not 1: %r" %
                          (len(lines), lines))
    if not re.fullmatch(pattern, lines[0]):
        raise CheckFailed("the reason %r does not match %r" % (lines[0], pattern))
    return "reason %r" % lines[0]


def uninterrupted(results, case):
    """The other client (GStreamer's pipewiresrc, with identity printing each buffer) streamed
    from before the program's shared cases until after them (the guest's marks), and ended
    cleanly when told to: no error, no stop while the program shared its camera."""
    results.expect_status(case, 0)
    log = results.text(case + ".log")
    if "ERROR" in log:
        raise CheckFailed("the client reports an error: %s" % log[log.index("ERROR"):][:200])
    marks = dict(line.split(" ", 1)[::-1] for line in results.text("marks.txt").splitlines()
                 if " " in line)
    window = float(marks["shared-done"]) - float(marks["other-streaming"])
    # The first buffers, before the pipeline runs, carry time 0.
    times = [t for t in (int(h) * 3600 + int(m) * 60 + float(sec) for h, m, sec in re.findall(
        r"last-message = chain .*pts: (\d+):(\d+):([\d.]+)", log)) if t > 0]
    gaps = [b - a for a, b in zip(times, times[1:])]
    if len(times) < 2 or min(gaps) <= 0:
        raise CheckFailed("%d buffers with a time, or times going backwards" % len(times))
    if times[-1] - times[0] < window - 2:
        raise CheckFailed("buffers over %.1f s, the shared cases took %.1f s" % (
            times[-1] - times[0], window))
    offsets = [int(o) for o in re.findall(r"last-message = chain .*offset: (\d+),", log)]
    lost = offsets[-1] - offsets[0] + 1 - len(offsets) if offsets else 0
    return ("%d buffers over %.1f s (shared cases %.1f s), longest gap %.0f ms, %d of the "
            "camera's frames not delivered to it" % (len(times), times[-1] - times[0], window,
                                                     max(gaps) * 1000, lost))


def same_cameras(results, case, pipewire_case):
    """CASE (list-cameras through V4L2) and PIPEWIRE_CASE (through PipeWire) number the same
    cameras alike: line N names the same device node, and through PipeWire the name is that
    node's description (pw-dump's nodes.json)."""
    import json

    results.expect_status(case, 0)
    results.expect_status(pipewire_case, 0)
    direct = [re.fullmatch(r"(\d+): (.*) \((/dev/video\d+)\)", line)
              for line in results.text(case + ".out").splitlines()]
    shared = [re.fullmatch(r"(\d+): (.*) \(PipeWire node (\d+), (/dev/video\d+)\)", line)
              for line in results.text(pipewire_case + ".out").splitlines()]
    if len(direct) < 2 or not all(direct) or not all(shared) or len(direct) != len(shared):
        raise CheckFailed("lists %r and %r" % (results.text(case + ".out"),
                                               results.text(pipewire_case + ".out")))
    try:
        dump = json.loads(results.text("nodes.json"))
    except ValueError as error:
        raise CheckFailed("nodes.json: %s" % error)
    description = {str(o["id"]): ((o.get("info") or {}).get("props") or {}).get("node.description")
                   for o in dump if o.get("type") == "PipeWire:Interface:Node"}
    for d, p in zip(direct, shared):
        if d.group(3) != p.group(4):
            raise CheckFailed("camera %s: %s directly, %s through PipeWire" % (
                d.group(1), d.group(3), p.group(4)))
        if description.get(p.group(3)) != p.group(2):
            raise CheckFailed("camera %s: named %r, node %s is %r" % (
                p.group(1), p.group(2), p.group(3), description.get(p.group(3))))
    return "; ".join("%s: %s = %s" % (d.group(1), d.group(2), p.group(2))
                     for d, p in zip(direct, shared))


def frames_per_second(text):
    match = re.search(r"Frames per second: ([\d.]+)", text)
    return float(match.group(1)) if match else None


def frame_rate(results, case, fps):
    """The library set the camera's frame rate to FPS, as the driver reports it."""
    fps = int(fps)
    before = frames_per_second(results.text("parm-before.txt"))
    after = frames_per_second(results.text("parm-after.txt"))
    interval = re.search(r"; (\d+)/(\d+) s per frame", results.text(case + ".err"))
    detail = "before %s fps, after %s fps, library set %s" % (
        before, after, "/".join(interval.groups()) if interval else None)
    if after is None or abs(after - fps) > 0.01 or interval is None or \
            interval.groups() != ("1", str(fps)):
        raise CheckFailed(detail)
    return detail


def pipewire_timings(results):
    """The PipeWire run's measurements (no check)."""
    for case, what in (("idle-v4l2", "direct V4L2, 640x480"),
                       ("idle-auto", "default, idle camera (V4L2), 640x480"),
                       ("pw-forced", "through PipeWire, idle camera, 640x480"),
                       ("share-auto", "default, camera shared through PipeWire, 640x480"),
                       ("held-auto", "default, camera held by a direct V4L2 user (refused)")):
        wall = results.text(case + ".time").split()
        first = re.search(r"first buffer after ([\d.]+) ms", results.text(case + ".err"))
        print("[measure] %s: %s s from start to exit%s" % (
            what, wall[-1] if wall else "?",
            ", stream's first buffer %s ms after it was linked" % first.group(1) if first else ""))
    marks = results.text("marks.txt").split("\n")
    print("[measure] guest marks (uptime s): %s" % ", ".join(
        "%s %s" % tuple(line.split(" ", 1)[::-1]) for line in marks if " " in line))
    return "timings"


def frame_sequences(log):
    """The sequence numbers of the frames the library's log says it delivered, in order."""
    return [int(s) for s in re.findall(r"frame \d+ \(sequence (\d+)\) requested at", log)]


def sequence_run(log):
    """The delivered frames' sequence numbers, and whether they are ten in a row."""
    numbers = frame_sequences(log)
    ten = len(numbers) == 10 and all(b == a + 1 for a, b in zip(numbers, numbers[1:]))
    return "%s (%s)" % (" ".join(map(str, numbers)) or "none",
                        "ten in a row" if ten else "not ten in a row")


def wall_time(results, name):
    """NAME's wall seconds as /usr/bin/time wrote them, with its exit status when not 0."""
    words = results.text(name + ".time").split()
    status = results.text(name + ".rc").strip()
    return "%s%s" % (words[-1] if words else "?",
                     "" if status in ("0", "") else " (exit %s)" % status)


def vivid_peer_timings(results):
    """Time to a JPEG, ours and fswebcam's in turn, and the sequences of ours."""
    for size in ("640x480", "1280x720"):
        names = ["jpeg-%s-%d" % (size, r) for r in (1, 2, 3)]
        if not os.path.exists(results.path(names[0] + ".rc")):
            print("[measure] time to a JPEG at %s: no fswebcam in this guest" % size)
            continue
        packaged = ["packaged-%s-%d" % (size, r) for r in (1, 2, 3)]
        has_packaged = os.path.exists(results.path(packaged[0] + ".rc"))
        print("[measure] time to a JPEG at %s on vivid, in turn in one boot (software-emulated "
              "guest): snapshot (ten frames) %s s;%s fswebcam -S 9 (ten frames) %s s" % (
                  size, ", ".join(wall_time(results, n) for n in names),
                  " snapshot as packaged %s s;" % ", ".join(wall_time(results, n)
                                                            for n in packaged)
                  if has_packaged else "",
                  ", ".join(wall_time(results, "fswebcam-skip9-%s-%d" % (size, r))
                            for r in (1, 2, 3))))
        for name in names + (packaged if has_packaged else []):
            print("[measure] %s: sequences %s" % (name, sequence_run(results.text(name + ".err"))))


def timings(results):
    """The guest's measurements (no check)."""
    if os.path.exists(results.path("pw-forced.rc")):
        return pipewire_timings(results)
    log = results.text("bars-640x480.err")
    if not os.path.exists(results.path("bars-640x480.rc")):
        return "timings: no V4L2 cases in this run"
    frames = re.findall(r"frame (\d+) \(sequence \d+\) requested at ([\d.]+) ms, "
                        r"delivered at ([\d.]+) ms", log)
    if len(frames) >= 10:
        ten = float(frames[9][2]) - float(frames[0][1])
        print("[measure] ten frames at 640x480: %.0f ms (%.1f intervals of 40 ms at 25 fps)"
              % (ten, ten / 40))
    else:
        print("[measure] ten frames at 640x480: only %d frames logged" % len(frames))
    for case in ("bars-640x480", "bars-1280x720"):
        print("[measure] %s: sequences %s" % (case, sequence_run(results.text(case + ".err"))))
    vivid_peer_timings(results)
    for name, what in (("time-640x480.txt", "640x480 snapshot"),
                       ("time-v4l2-ctl.txt", "v4l2-ctl streaming ten frames at 640x480")):
        timing = results.text(name).split()
        if len(timing) >= 3:
            print("[measure] %s: %s s wall, %s s user + %s s system CPU (in the guest, "
                  "software-emulated)" % ((what,) + tuple(timing[-3:])))
    return "timings"


CHECKS = {f.__name__.replace("_", "-"): f
          for f in (device_count, list_cameras, list_formats, bars, upright, camera_size, saved,
                    quiet, refused, frame_rate, replayed, e2e_table, timings, no_devices, backend,
                    loaded, within, says, reason, uninterrupted, same_cameras)}


def main(argv):
    if len(argv) < 3 or argv[2] not in CHECKS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    results = Results(argv[1])
    skipped = results.text("skipped").strip()
    if not skipped and len(argv) > 3 and "-" in argv[3]:
        # A build whose cases could not run here (e.g. win32-*: no 32-bit Wine).
        skipped = results.text(argv[3].split("-")[0] + ".skipped").strip()
    if skipped:
        print("skipped: %s" % skipped)
        return SKIPPED
    try:
        print(CHECKS[argv[2]](results, *argv[3:]))
    except CheckFailed as failure:
        print("FAIL %s" % failure)
        return 1
    except Skipped as reason:
        print("skipped: %s" % reason)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
