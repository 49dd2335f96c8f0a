#!/usr/bin/env python3
"""Host-side checks of the camera test guest's results (standard library only).

Usage: check_results.py RESULTS_DIR QEMU_EXIT_STATUS
Prints one line per check, the measured timings, and closes with
"N passed, M failed"; exits 1 when any check failed.
"""
import os
import re
import struct
import sys
import zlib

# The 100% colour bars of vivid as (Y, U, V), left to right.
BARS_YUV = [(234, 128, 128), (209, 16, 146), (168, 165, 16), (144, 54, 34),
            (106, 201, 221), (81, 90, 239), (40, 239, 109), (16, 128, 128)]
BAR_NAMES = ["white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"]
TOLERANCE = 4  # per channel: rounding in the conversion; samples stay clear of the bar edges
BUSY_LINE = "Capture failed - device may already be in use."


def bt601(y, u, v):
    """Limited-range BT.601 YCbCr to 8-bit RGB."""
    c, d, e = 1.164383 * (y - 16), u - 128, v - 128
    rgb = (c + 1.596027 * e, c - 0.391762 * d - 0.812968 * e, c + 2.017232 * d)
    return tuple(max(0, min(255, round(x))) for x in rgb)


EXPECTED = [bt601(*yuv) for yuv in BARS_YUV]


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("unsupported PNG layout %s" % (header,))
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class Checks:
    def __init__(self, results):
        self.results = results
        self.passed = 0
        self.failed = 0

    def path(self, name):
        return os.path.join(self.results, name)

    def text(self, name):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def report(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("PASS %s%s" % (name, ": " + detail if detail else ""))
        else:
            self.failed += 1
            print("FAIL %s: %s" % (name, detail))
        return ok

    def status(self, case):
        text = self.text(case + ".rc").strip()
        return int(text) if text.isdigit() else None

    def device_count(self, case, expected):
        out = self.text(case + ".out").splitlines()
        count = None
        if "DEVICE-COUNT:" in out:
            index = out.index("DEVICE-COUNT:")
            if index + 1 < len(out) and re.fullmatch(r"   -?\d+", out[index + 1]):
                count = int(out[index + 1])
        self.report("%s: device count %d, exit 1" % (case, expected),
                    count == expected and self.status(case) == 1,
                    "count %s, exit %s" % (count, self.status(case)))

    def negotiated(self, case):
        """(fourcc, width, height) the library set, from its log."""
        match = re.search(r": (\w{2,4}) (\d+)x(\d+), bytesperline", self.text(case + ".err"))
        return (match.group(1), int(match.group(2)), int(match.group(3))) if match else None

    def bars(self, case, width, height, fourcc=None, min_bars=6):
        """The snapshot is width x height and shows the bars where a centre
        crop of the negotiated camera picture, scaled to the request, puts them."""
        name = "%s: %dx%d colour bars" % (case, width, height)
        if self.status(case) != 0:
            return self.report(name, False, "exit %s: %s" % (self.status(case),
                                                              self.text(case + ".out").strip()))
        camera = self.negotiated(case)
        if camera is None:
            return self.report(name, False, "no negotiated format in the library's log")
        if fourcc is not None and camera[0] != fourcc:
            return self.report(name, False, "negotiated %s, not %s" % (camera[0], fourcc))
        try:
            w, h, rows = read_png(self.path(case + ".png"))
        except (OSError, ValueError) as error:
            return self.report(name, False, "picture: %s" % error)
        if (w, h) != (width, height):
            return self.report(name, False, "picture is %dx%d" % (w, h))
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
                    got = rows[y][x]
                    if max(abs(a - b) for a, b in zip(got, expected)) > TOLERANCE:
                        errors.append("%s at (%d,%d): %s, want %s" % (BAR_NAMES[i], x, y, got,
                                                                      expected))
        detail = "camera %s %dx%d, bars %s" % (camera[0], cam_w, cam_h, " ".join(seen))
        if len(seen) < min_bars:
            errors.append("only %d bars in view" % len(seen))
        return self.report(name, not errors, "; ".join(errors[:4]) if errors else detail)

    def refused(self, case, why):
        out = self.text(case + ".out")
        self.report("%s: %s" % (case, why),
                    BUSY_LINE in out.splitlines() and self.status(case) == 2
                    and not os.path.exists(self.path(case + ".png")),
                    "exit %s, output %r" % (self.status(case), out.strip()))


def frames_per_second(text):
    match = re.search(r"Frames per second: ([\d.]+)", text)
    return float(match.group(1)) if match else None


def main():
    results, qemu_status = sys.argv[1], sys.argv[2]
    checks = Checks(results)
    guest_rc = checks.text("guest.rc").strip()
    # isa-debug-exit: qemu's status 1 means the guest script ended with 0.
    if not checks.report("guest ran all cases", guest_rc == "0" and qemu_status == "1",
                         "qemu exit %s, guest script %s" % (qemu_status, guest_rc or "missing")):
        print("%d passed, %d failed" % (checks.passed, checks.failed))
        return 1

    checks.device_count("count-webcam", 1)
    checks.device_count("count-default", 2)
    listed = checks.text("list-default.out").splitlines()
    checks.report("list-default: list-cameras names both cameras",
                  checks.status("list-default") == 0 and len(listed) == 2
                  and all(re.fullmatch(r"%d: vivid\b.* \(/dev/video\d+\)" % i, line)
                          for i, line in enumerate(listed)),
                  "%r" % listed)
    checks.bars("bars-640x480", 640, 480, "YUYV")
    checks.bars("nv12-640x480", 640, 480, "NV12")
    checks.bars("bars-320x240", 320, 240)
    checks.bars("bars-480x480", 480, 480)
    # 640x360 is the smallest size covering 360x360: its centre square keeps
    # four whole bars of the eight.
    checks.bars("bars-360x360", 360, 360, min_bars=4)
    checks.bars("bars-1280x720", 1280, 720)
    checks.bars("mplane-640x480", 640, 480)
    checks.report("second-default: snapshot from the second camera",
                  checks.status("second-default") == 0
                  and os.path.exists(checks.path("second-default.png")),
                  "exit %s" % checks.status("second-default"))
    checks.refused("busy", "camera streaming in another process")
    checks.refused("beyond", "device number beyond the count")

    before = frames_per_second(checks.text("parm-before.txt"))
    after = frames_per_second(checks.text("parm-after.txt"))
    log = checks.text("bars-640x480.err")
    interval = re.search(r"; (\d+)/(\d+) s per frame", log)
    checks.report("bars-640x480: frame rate set to 25 fps",
                  after is not None and abs(after - 25) < 0.01 and interval is not None
                  and interval.groups() == ("1", "25"),
                  "before %s fps, after %s fps, library set %s" %
                  (before, after, "/".join(interval.groups()) if interval else None))

    frames = re.findall(r"frame (\d+) \(sequence \d+\) requested at ([\d.]+) ms, "
                        r"delivered at ([\d.]+) ms", log)
    if len(frames) >= 10:
        ten = float(frames[9][2]) - float(frames[0][1])
        print("[measure] ten frames at 640x480: %.0f ms (%.1f intervals of 40 ms at 25 fps)"
              % (ten, ten / 40))
    else:
        print("[measure] ten frames at 640x480: only %d frames logged" % len(frames))
    timing = checks.text("time-640x480.txt").split()
    if len(timing) >= 3:
        print("[measure] 640x480 snapshot: %s s wall, %s s user + %s s system CPU (in the guest,"
              " software-emulated)" % tuple(timing[-3:]))

    timing = checks.text("time-v4l2-ctl.txt").split()
    if len(timing) >= 3:
        print("[measure] v4l2-ctl streaming ten frames at 640x480 for comparison: %s s wall, "
              "%s s user + %s s system CPU" % tuple(timing[-3:]))

    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
