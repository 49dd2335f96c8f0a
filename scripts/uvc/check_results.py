#!/usr/bin/python3
"""One check of the uvcvideo run's results (scripts/lib/vm.py uvc left them).

Usage: check_results.py RESULTS_DIR expected CASE     the case's outcome in OUTCOMES
       check_results.py RESULTS_DIR driver|formats|timings|cases
Exits 0 when the check holds, 1 when it does not (with why), 77 when the guest
could not run on this machine.
"""
import importlib.util
import os
import re
import sys

_vivid_source = importlib.util.spec_from_file_location(
    "vivid_checks", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vivid",
                                 "check_results.py"))
vivid = importlib.util.module_from_spec(_vivid_source)
_vivid_source.loader.exec_module(vivid)
CheckFailed = vivid.CheckFailed

NO_FRAME_LINE = "Capture failed - no frame from device 0 within 5 seconds."
WHITE = 0  # the first bar
JPEG_TOLERANCE = 10  # a picture saved as JPEG is encoded once more


class Picture:
    """Exit 0, the Args line alone, and the bars at exactly WIDTH x HEIGHT, the camera
    streaming FOURCC; no frame the camera spoiled was taken."""

    def __init__(self, width, height, fourcc):
        self.width, self.height, self.fourcc = width, height, fourcc

    def __str__(self):
        return "picture %dx%d from %s" % (self.width, self.height, self.fourcc)


class NoFrame:
    """Exit 2, the Args line and the no-frame line, nothing saved; with REASON, a line on
    standard error that matches it."""

    def __init__(self, reason=None):
        self.reason = reason

    def __str__(self):
        return "no frame, exit 2, nothing saved"


class RampPicture:
    """Exit 0 and a picture of WIDTH x HEIGHT that is the frame the tenth request got, at
    whatever point of the camera's exposure ramp over FRAMES frames that was: the white bar
    as bright as the camera made that frame. Nothing waits for the ramp to settle."""

    def __init__(self, width, height, frames):
        self.width, self.height, self.frames = width, height, frames

    def __str__(self):
        return "the %dx%d picture of the frame taken, ramp not held" % (self.width, self.height)


# What each case of scripts/uvc/guest.sh must show; the faults are the camera's
# (tests/uvc_camera/uvc_device.h). SPOILED: the frames the camera spoiled, as
# (first, period) for FrameSet.
OUTCOMES = {
    "yuyv-640x480": Picture(640, 480, "YUYV"),
    "mjpeg-640x480": Picture(640, 480, "MJPG"),
    "yuyv-1280x720": Picture(1280, 720, "YUYV"),
    # At 1280x720 MJPEG runs at 30 fps and YUYV at 10: the library takes the faster.
    "mjpeg-1280x720": Picture(1280, 720, "MJPG"),
    # No size: 320x240, scaled from the camera's smallest 4:3 size.
    "default-size": Picture(320, 240, "YUYV"),
    # uvcvideo drops frames with the ERR bit (nodrop=0): gaps in the sequence.
    "error-bit": Picture(640, 480, "YUYV"),
    # With nodrop=1 they arrive with V4L2_BUF_FLAG_ERROR, black: never the picture.
    "error-flag": Picture(640, 480, "YUYV"),
    # A short YUYV frame arrives flagged (nodrop=1), half its bytes used.
    "short-yuyv": Picture(640, 480, "YUYV"),
    # A short JPEG arrives as a good buffer holding half a JPEG: never the picture.
    "short-mjpeg": Picture(640, 480, "MJPG"),
    # The camera stops sending halfway through frame 3.
    "stop": NoFrame(),
    # The camera leaves the bus halfway through frame 3. The interface can only say
    # done or not yet, so the program waits out its deadline.
    "unplug": NoFrame(r"^[^ :]+: /dev/video\d+: the camera stopped delivering frames "
                      r"\(No such device\)$"),
    # JPEGs without Huffman tables: the decoder takes the standard ones.
    "no-huffman": Picture(640, 480, "MJPG"),
    # JPEGs with 4000 stale bytes after the end-of-image marker, or 4000 zeros.
    "padded-mjpeg": Picture(640, 480, "MJPG"),
    "zero-padded-mjpeg": Picture(640, 480, "MJPG"),
    # The exposure ramps up from black over 36 frames (1.2 s): the picture waits for it to
    # settle (a ramp frame would fail the bars).
    "exposure-ramp": Picture(640, 480, "YUYV"),
    # A 150-frame ramp (5 s) with the hold off (ESCAPI_V4L2_EXPOSURE_HOLD=0): the picture is
    # whatever frame the tenth request got, however far the ramp had come.
    "exposure-ramp-no-hold": RampPicture(640, 480, 150),
}
for _size in ("640x480", "1280x720"):
    for _round in (1, 2, 3):
        _w, _h = map(int, _size.split("x"))
        OUTCOMES["jpeg-%s-%d" % (_size, _round)] = Picture(_w, _h, "YUYV" if _w == 640 else "MJPG")

SPOILED = {
    "error-bit": (4, 2),
    "error-flag": (4, 2),
    "short-yuyv": (4, 2),
    "short-mjpeg": (4, 2),
}


class Results(vivid.Results):
    """The run's folder; each case's picture is in saved/CASE/, the folder it ran in."""

    def saved(self, case):
        folder = self.path(os.path.join("saved", case))
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else None

    def picture_path(self, case):
        return os.path.join(self.path(os.path.join("saved", case)), self.args(case)[0])

    def args(self, case):
        return self.text(case + ".args").splitlines()

    def seconds(self, case):
        text = self.text(case + ".time").split()
        return float(text[-1]) if text else None

    def delivered(self, case):
        """The library's log: (frame, sequence, requested ms, delivered ms) of each frame."""
        return [(int(f), int(s), float(r), float(d)) for f, s, r, d in re.findall(
            r"frame (\d+) \(sequence (\d+)\) requested at ([\d.]+) ms, delivered at ([\d.]+) ms",
            self.text(case + ".err"))]


def args_line(args):
    """The program's echo of its arguments."""
    return "Args: " + " - ".join(args[:4] if len(args) >= 4 else args[:2])


def expect_lines(results, case, lines):
    got = results.text(case + ".out").splitlines()
    if got != lines:
        raise CheckFailed("standard output %r, not %r" % (got, lines))


def expect_exit(results, case, status):
    if results.status(case) != status:
        raise CheckFailed("exit %s, not %d; output %r" % (
            results.status(case), status, results.text(case + ".out").strip()))


def sequences(results, case):
    frames = results.delivered(case)
    return "sequences %s" % " ".join(str(s) for _, s, _, _ in frames)


def read_picture(results, case, width, height):
    from PIL import Image  # Debian's python3-pil, which scripts/lib/vm.py installs

    path = results.picture_path(case)
    try:
        with Image.open(path) as picture:
            expected_format = "JPEG" if path.endswith(".jpg") else "PNG"
            if picture.format != expected_format:
                raise CheckFailed("the picture is %s, not %s" % (picture.format, expected_format))
            rgb = picture.convert("RGB")
    except OSError as error:
        raise CheckFailed("picture: %s" % error)
    if rgb.size != (width, height):
        raise CheckFailed("picture is %dx%d, not %dx%d" % (rgb.size + (width, height)))
    return rgb


def check_picture(results, case, want):
    expect_exit(results, case, 0)
    expect_lines(results, case, [args_line(results.args(case))])
    camera = results.negotiated(case)
    if camera is None or camera[0] != want.fourcc:
        raise CheckFailed("camera format %s, not %s" % (camera, want.fourcc))
    rgb = read_picture(results, case, want.width, want.height)
    tolerance = JPEG_TOLERANCE if results.picture_path(case).endswith(".jpg") else vivid.TOLERANCE
    errors = []
    for i, expected in enumerate(vivid.EXPECTED):
        left, right = i * want.width / 8, (i + 1) * want.width / 8
        for fraction in (0.2, 0.5, 0.8):
            x = int(left + (right - left) * fraction)
            for y in (1, want.height // 2, want.height - 2):
                got = rgb.getpixel((x, y))
                if max(abs(a - b) for a, b in zip(got, expected)) > tolerance:
                    errors.append("%s at (%d,%d): %s, want %s" % (
                        vivid.BAR_NAMES[i], x, y, got, expected))
    if errors:
        raise CheckFailed("; ".join(errors[:4]))
    frames = results.delivered(case)
    if len(frames) < 10:
        raise CheckFailed("the library's log shows %d frames, not 10" % len(frames))
    if case in SPOILED:
        first, period = SPOILED[case]
        taken = [s for _, s, _, _ in frames if s >= first and (s - first) % period == 0]
        if taken:
            raise CheckFailed("spoiled frames taken: sequence %s" % taken)
    return "%s %dx%d, %s; %.1f s" % (camera[0], camera[1], camera[2], sequences(results, case),
                                     results.seconds(case))


def check_no_frame(results, case, want):
    expect_exit(results, case, 2)
    expect_lines(results, case, [args_line(results.args(case)), NO_FRAME_LINE])
    left = results.saved(case)
    if left:
        raise CheckFailed("left in its folder: %s" % left)
    if want.reason is not None and not any(
            re.match(want.reason, line) for line in results.text(case + ".err").splitlines()):
        raise CheckFailed("no line on standard error matches %r" % want.reason)
    return "%r, exit 2, nothing saved, %s; %.1f s" % (NO_FRAME_LINE, sequences(results, case),
                                                      results.seconds(case))


def ramp_white(frame, frames):
    """The white bar's RGB in frame FRAME of a ramp over FRAMES frames (the camera's gain)."""
    gain = 256 * frame // frames if frame < frames else 256
    luma = 16 + (vivid.BARS_YUV[WHITE][0] - 16) * gain // 256
    return vivid.bt601(luma, 128, 128)


def check_ramp_picture(results, case, want):
    expect_exit(results, case, 0)
    expect_lines(results, case, [args_line(results.args(case))])
    rgb = read_picture(results, case, want.width, want.height)
    frames = results.delivered(case)
    if not frames:
        raise CheckFailed("no frame in the library's log")
    taken = frames[-1][1]
    expected_white = ramp_white(taken, want.frames)
    white = rgb.getpixel((want.width // 16, want.height // 2))
    if max(abs(a - b) for a, b in zip(white, expected_white)) > vivid.TOLERANCE:
        raise CheckFailed("white bar %s, but frame %d of the ramp is %s" % (
            white, taken, expected_white))
    return "frame %d of a %d-frame ramp: white bar %s (settled: %s); %s; %.1f s" % (
        taken, want.frames, white, vivid.EXPECTED[WHITE], sequences(results, case),
        results.seconds(case))


def expected(results, case):
    """The case shows its outcome in OUTCOMES."""
    if case not in OUTCOMES:
        raise CheckFailed("no such case %r" % case)
    if results.status(case) is None:
        raise CheckFailed("the case did not run (no %s.rc)" % case)
    want = OUTCOMES[case]
    if isinstance(want, Picture):
        detail = check_picture(results, case, want)
    elif isinstance(want, NoFrame):
        detail = check_no_frame(results, case, want)
    else:
        detail = check_ramp_picture(results, case, want)
    return "%s: %s" % (want, detail)


def driver(results):
    """The capture node is uvcvideo's, on the camera."""
    text = results.text("driver.txt")
    if not re.search(r"Driver name\s*: uvcvideo", text) or "Test UVC Camera" not in text:
        raise CheckFailed("v4l2-ctl --all says %r" % text[:300])
    return "uvcvideo: %s" % re.search(r"Card type\s*: (.*)", text).group(1)


def formats(results):
    """uvcvideo offers what the camera's descriptors say: YUYV and MJPEG at both sizes."""
    text = re.sub(r"\s+", " ", results.text("formats.txt"))
    offered = {}
    for fourcc, body in re.findall(r"'(\w+)' \(([^\[]*)", text):
        offered[fourcc] = re.findall(r"Size: Discrete (\d+x\d+)", body)
    want = {"YUYV": ["640x480", "1280x720"], "MJPG": ["640x480", "1280x720"]}
    intervals = text.count("Interval: Discrete")
    if offered != want or intervals != 7:
        raise CheckFailed("offered %r with %d intervals" % (offered, intervals))
    return "%r, %d intervals" % (offered, intervals)


def fswebcam_fault(results, name, size):
    """"" when fswebcam's run exited 0 and left a JPEG of SIZE, else what went wrong."""
    from PIL import Image  # Debian's python3-pil, which scripts/lib/vm.py installs

    if results.text(name + ".rc").strip() != "0":
        return " (exit %s)" % results.text(name + ".rc").strip()
    try:
        with Image.open(results.path(name + ".jpg")) as picture:
            got = "%dx%d" % picture.size
            return "" if picture.format == "JPEG" and got == size else " (%s %s)" % (
                picture.format, got)
    except OSError as error:
        return " (%s)" % error


def timings(results):
    """The run's measurements (no check): time to a JPEG, ours and fswebcam's in turn, and
    how long each fault took."""
    for size in ("640x480", "1280x720"):
        ours = [results.seconds("jpeg-%s-%d" % (size, r)) for r in (1, 2, 3)]
        packaged = [results.seconds("packaged-%s-%d" % (size, r)) for r in (1, 2, 3)]
        theirs = {}
        for peer in ("fswebcam", "fswebcam-skip9"):
            runs = []
            for r in (1, 2, 3):
                name = "%s-%s-%d" % (peer, size, r)
                wall = results.text(name + ".time").split()
                runs.append("%s%s" % (wall[-1] if wall else "?",
                                      fswebcam_fault(results, name, size)))
            theirs[peer] = " ".join(runs)
        print("[measure] time to a JPEG at %s, in turn in one boot (software-emulated guest): "
              "snapshot (ten frames) %s s;%s fswebcam (one frame) %s s; fswebcam -S 9 (ten "
              "frames) %s s" % (size, " ".join(map(str, ours)),
                                "" if packaged[0] is None else " snapshot as packaged %s s;" %
                                " ".join(map(str, packaged)), theirs["fswebcam"],
                                theirs["fswebcam-skip9"]))
    sizes = ("640x480", "1280x720")
    for case in (["%s-%s" % (f, size) for f in ("yuyv", "mjpeg") for size in sizes] +
                 ["%s-%s-%d" % (build, size, r) for build in ("jpeg", "packaged")
                  for size in sizes for r in (1, 2, 3)]):
        if not os.path.exists(results.path(case + ".err")):
            continue
        print("[measure] %s: sequences %s" % (case, vivid.sequence_run(
            results.text(case + ".err"))))
    usage = [results.text("usage-%d.time" % r).split() for r in (1, 2, 3)]
    print("[measure] the usage report alone (start, library, count): %s s" % " ".join(
        u[-1] if u else "?" for u in usage))
    for case in OUTCOMES:
        if case.startswith("jpeg-"):
            continue
        frames = results.delivered(case)
        print("[measure] %s: exit %s after %s s; %s" % (
            case, results.status(case), results.seconds(case),
            "; ".join("frame %d seq %d at +%.0f ms" % (f, s, d - frames[0][2])
                      for f, s, _, d in frames) or "no frame"))
    return "timings"


def cases(results):
    """The case names, one a line."""
    return "\n".join(OUTCOMES)


CHECKS = {"expected": expected, "driver": driver, "formats": formats, "timings": timings,
          "cases": cases}


def main(argv):
    if len(argv) < 3 or argv[2] not in CHECKS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    results = Results(argv[1])
    skipped = results.text("skipped").strip()
    if skipped:
        print("skipped: %s" % skipped)
        return vivid.SKIPPED
    try:
        print(CHECKS[argv[2]](results, *argv[3:]))
    except CheckFailed as failure:
        print("FAIL %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
