#!/usr/bin/python3
"""Whole-process comparison of snapshot with fswebcam and ffmpeg on the same raw frames.

Run by compare-peers.sh, which installs the peers, builds the program and writes the
frame files. Every run is timed by run_timed with wait4 (wall clock from fork to exit, user+system
CPU, peak RSS: the figures /usr/bin/time -v prints), its picture is decoded and
compared with the frame it should hold, and the medians go into a Markdown table and
a chart.
"""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys

import numpy as np
from PIL import Image

SIZES = [(640, 480), (1280, 720), (1920, 1080), (3840, 2160)]
PEERS = ("fswebcam", "ffmpeg")
SAVED_FRAME = 9  # the tenth frame, numbered from 0
JPEG_MIN_PSNR = 35.0  # dB against the frame; all three encoders reach about 40 at quality 90


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--snapshot", required=True, help="the built snapshot program")
    p.add_argument("--snapshot-static", help="the same program with SFML's image code linked in")
    p.add_argument("--camera-dir", required=True, help="folder holding the virtual camera")
    p.add_argument("--run-timed", required=True, help="the run_timed program")
    p.add_argument("--probe", help="phase probe library to preload into snapshot")
    p.add_argument("--frames-dir", required=True, help="folder with the raw frame files")
    p.add_argument("--work-dir", required=True, help="scratch folder for the pictures")
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--usage-repeats", type=int, default=30)
    p.add_argument("--markdown", required=True)
    p.add_argument("--chart", required=True)
    p.add_argument("--microbench", help="text output of snapshot_benchmarks to quote")
    p.add_argument("--profile", help="text of a perf report to quote")
    p.add_argument("--machine", help="text on the machine and the run: date, CPU, load, "
                   "page-fault cost")
    p.add_argument("--analysis", help="hand-written Markdown to put after the goals")
    p.add_argument("--data", required=True, help="JSON file of every sample, written or read")
    p.add_argument("--report-only", action="store_true",
                   help="redraw the table and chart from --data without running anything")
    return p.parse_args()


def words_file(frames_dir, w, h):
    return os.path.join(frames_dir, f"frames-{w}x{h}.bgr0")


def rgb24_file(frames_dir, w, h):
    return os.path.join(frames_dir, f"frames-{w}x{h}.rgb24")


class Case:
    """One tool writing one format at one size."""

    def __init__(self, tool, fmt, size, argv, env, output):
        self.tool, self.fmt, self.size = tool, fmt, size
        self.argv, self.env, self.output = argv, env, output
        self.samples = []  # (wall s, cpu s, peak RSS KiB)
        self.phases = []
        self.digests = set()

    @property
    def label(self):
        return f"{self.tool} {self.fmt}"


def our_programs(args):
    """(tool name, program) of each build of ours that is compared."""
    programs = [("snapshot", args.snapshot)]
    if args.snapshot_static:
        programs.append(("snapshot-static", args.snapshot_static))
    return programs


def is_ours(tool):
    return tool.startswith("snapshot")


def make_cases(args):
    cases = []
    base_env = {k: v for k, v in os.environ.items() if not k.startswith("VCAM_")}
    for (w, h) in SIZES:
        size = (w, h)
        frames = words_file(args.frames_dir, w, h)
        env = dict(base_env, VCAM_NO_DELAY="1", VCAM_FRAME_FILE=frames,
                   LD_LIBRARY_PATH=args.camera_dir)
        for tool, program in our_programs(args):
            for fmt in ("jpg", "png", "bmp", "tga"):
                out = os.path.join(args.work_dir, f"{tool}-{w}x{h}.{fmt}")
                cases.append(Case(tool, fmt, size, [program, out, "0", str(w), str(h)], env, out))
        rgb = rgb24_file(args.frames_dir, w, h)
        for fmt, option in (("jpg", ["--jpeg", "90"]), ("png", ["--png", "-1"])):
            out = os.path.join(args.work_dir, f"fswebcam-{w}x{h}.{fmt}")
            cases.append(Case("fswebcam", fmt, size,
                              ["fswebcam", "-q", "-d", f"raw:{rgb}", "-p", "RGB24", "-r",
                               f"{w}x{h}", "-S", "9", "--no-banner"] + option + [out],
                              base_env, out))
        for fmt, option in (("jpg", ["-q:v", "3"]), ("png", [])):
            out = os.path.join(args.work_dir, f"ffmpeg-{w}x{h}.{fmt}")
            cases.append(Case("ffmpeg", fmt, size,
                              ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                               "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", f"{w}x{h}", "-i",
                               frames, "-vf", r"select=eq(n\,9)", "-frames:v", "1", "-update",
                               "1"] + option + [out], base_env, out))
    return cases


def run_timed(runner, argv, env):
    """Runs argv under run_timed; returns (exit status, wall s, cpu s, peak RSS KiB)."""
    result = runner.result
    with open(os.devnull, "r+b") as devnull:
        subprocess.run([runner.program, result] + argv, env=env, stdin=devnull,
                       stdout=devnull, stderr=devnull, check=False)
    with open(result) as f:
        fields = f.read().split()
    values = dict(zip(fields[0::2], (int(v) for v in fields[1::2])))
    runner.last = values
    return (values["status"], values["wall_us"] / 1e6,
            (values["user_us"] + values["sys_us"]) / 1e6, values["maxrss_kb"])


class Runner:
    def __init__(self, program, work_dir):
        self.program = program
        self.result = os.path.join(work_dir, "run.txt")
        self.last = {}


class Expected:
    """The frame that every picture at one size must show."""

    def __init__(self, frames_dir):
        self.frames_dir = frames_dir
        self.cache = {}

    def frame(self, w, h):
        if (w, h) not in self.cache:
            words = np.fromfile(words_file(self.frames_dir, w, h), dtype="<u4", count=w * h,
                                offset=SAVED_FRAME * w * h * 4).reshape(h, w)
            self.cache = {(w, h): np.stack(
                [(words >> 16) & 255, (words >> 8) & 255, words & 255], -1).astype(np.uint8)}
        return self.cache[(w, h)]


def check_picture(case, expected):
    """Raises unless the output decodes to the right size and shows the tenth frame."""
    w, h = case.size
    with Image.open(case.output) as im:
        if im.size != (w, h):
            raise RuntimeError(f"{case.label} {w}x{h}: picture is {im.size}")
        pixels = np.asarray(im.convert("RGB"))
    want = expected.frame(w, h)
    if case.fmt == "jpg":
        mse = np.mean((pixels.astype(np.int32) - want.astype(np.int32)) ** 2)
        psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
        if psnr < JPEG_MIN_PSNR:
            raise RuntimeError(f"{case.label} {w}x{h}: PSNR {psnr:.1f} dB, wrong picture")
    elif not np.array_equal(pixels, want):
        raise RuntimeError(f"{case.label} {w}x{h}: pixels differ from the tenth frame")
    with open(case.output, "rb") as f:
        case.digests.add(hashlib.sha256(f.read()).hexdigest())


def read_phases(path):
    stamps = {}
    with open(path) as f:
        for line in f:
            key, value = line.split()
            stamps[key] = int(value)
    return stamps


def probe_cases(cases):
    return [c for c in cases if is_ours(c.tool) and c.fmt == "jpg" and c.size == (1920, 1080)]


def run_all(args, runner, cases, expected):
    probe_out = os.path.join(args.work_dir, "phases.txt")
    for round_no in range(args.repeats + 1):  # round 0 warms the caches and is dropped
        for case in cases:  # interleaved: every case once per round
            if os.path.exists(case.output):
                os.remove(case.output)
            status, wall, cpu, rss = run_timed(runner, case.argv, case.env)
            if status != 0:
                raise RuntimeError(f"{case.label} {case.size}: exit status {status}")
            check_picture(case, expected)
            if round_no > 0:
                case.samples.append((wall, cpu, rss))
        for probe_case in probe_cases(cases) if args.probe else []:
            env = dict(probe_case.env, LD_PRELOAD=args.probe, PHASE_PROBE_OUT=probe_out)
            if os.path.exists(probe_out):
                os.remove(probe_out)
            status, _, _, _ = run_timed(runner, probe_case.argv, env)
            if status == 0 and round_no > 0 and os.path.exists(probe_out):
                stamps = read_phases(probe_out)
                stamps["spawn"], stamps["reaped"] = runner.last["start_ns"], runner.last["end_ns"]
                probe_case.phases.append(stamps)
        print(f"round {round_no} of {args.repeats} done", file=sys.stderr)


def time_usage(args, runner, usage):
    """Adds to usage[tool] the usage report's costs, the builds taking turns."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VCAM_")}
    env["LD_LIBRARY_PATH"] = args.camera_dir
    for i in range(args.usage_repeats + 1):
        for tool, program in our_programs(args):
            status, wall, cpu, rss = run_timed(runner, [program], env)
            if status != 1:
                raise RuntimeError(f"{tool} usage report: exit status {status}")
            if i > 0:
                usage.setdefault(tool, []).append((wall, cpu, rss))


def median(values):
    return statistics.median(values)


def summary(case):
    return (median(s[0] for s in case.samples), median(s[1] for s in case.samples),
            max(s[2] for s in case.samples))


def phase_breakdown(case):
    if not case.phases:
        return None
    keys = ("startup", "wait", "convert", "encode", "finish", "whole")
    rows = []
    for s in case.phases:
        rows.append({
            "startup": s["first_request"] - s["spawn"],
            "wait": s["waiting"],
            "convert": s["save_start"] - s["last_frame"],
            "encode": s["save_end"] - s["save_start"],
            "finish": s["reaped"] - s["save_end"],
            "whole": s["reaped"] - s["spawn"],
        })
    return {k: median(r[k] for r in rows) / 1e6 for k in keys}, rows


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def write_chart(cases, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(10, 7))
    # Colour by format, line and marker by tool.
    styles = {"snapshot": ("-", "o", 2.0), "snapshot-static": ("-", "s", 1.2),
              "fswebcam": ("--", "^", 1.2), "ffmpeg": (":", "v", 1.5)}
    colours = {"jpg": "tab:blue", "png": "tab:red", "bmp": "tab:green", "tga": "tab:purple"}
    tools = ["snapshot", "snapshot-static", "fswebcam", "ffmpeg"]
    for tool in tools:
        for fmt in ("jpg", "png", "bmp", "tga"):
            points = sorted((c.size[0] * c.size[1], summary(c)[0] * 1000) for c in cases
                            if c.tool == tool and c.fmt == fmt)
            if not points:
                continue
            line, marker, width = styles[tool]
            ax.plot([p[0] for p in points], [p[1] for p in points], linestyle=line,
                    marker=marker, linewidth=width, color=colours[fmt], label=f"{tool} {fmt}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("pixels per frame")
    ax.set_ylabel("whole-process wall time, ms (median)")
    ax.set_title("One snapshot: ten raw frames read, the tenth saved")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(ncol=3, fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def goals(cases, usage):
    """The figures that the goals are judged on, as Markdown lines."""
    by = {(c.tool, c.fmt, c.size): summary(c) for c in cases}
    ours = sorted({c.tool for c in cases if is_ours(c.tool)})
    lines = []
    for tool in ours:
        lines.append(f"`{tool}`:")
        lines.append("")
        for size in SIZES:
            peer_jpg = min(by[(t, "jpg", size)][0] for t in PEERS)
            peer_png = min(by[(t, "png", size)][0] for t in PEERS)
            parts = []
            for fmt in ("jpg", "bmp", "tga"):
                wall = by[(tool, fmt, size)][0]
                met = "met" if wall <= peer_jpg / 2 else "NOT met"
                parts.append(f"{fmt} {ms(wall)} ms = {wall / peer_jpg:.2f} of it ({met})")
            png = by[(tool, "png", size)][0]
            met = "met" if png <= peer_png else "NOT met"
            lines.append(f"- {size[0]}x{size[1]}: faster peer's JPEG {ms(peer_jpg)} ms; "
                         + "; ".join(parts)
                         + f". PNG {ms(png)} ms against the faster peer's {ms(peer_png)} ms "
                           f"({png / peer_png:.2f}, {met}).")
        big = SIZES[-1]
        parts = []
        for fmt in ("jpg", "png", "bmp", "tga"):
            # BMP and TGA against every peer row; JPEG and PNG against the same format.
            peer_fmts = (fmt,) if fmt in ("jpg", "png") else ("jpg", "png")
            least = min(by[(t, f, big)][2] for t in PEERS for f in peer_fmts)
            rss = by[(tool, fmt, big)][2]
            met = "met" if rss < least else "NOT met"
            parts.append(f"{fmt} {rss / 1024:.1f} against {least / 1024:.1f} ({met})")
        lines.append(f"- Peak memory at {big[0]}x{big[1]}, MiB, ours against the peers' least: "
                     + "; ".join(parts) + ".")
        samples = usage.get(tool, [])
        if samples:
            lines.append(f"- Usage report (no arguments): median "
                         f"{median(s[0] for s in samples) * 1000:.2f} ms wall, "
                         f"{median(s[1] for s in samples) * 1000:.2f} ms CPU over "
                         f"{len(samples)} runs.")
        probe = next((c for c in probe_cases(cases) if c.tool == tool), None)
        breakdown = phase_breakdown(probe) if probe else None
        if breakdown:
            med, _ = breakdown
            rest = med["whole"] - med["encode"] - med["wait"]
            met = "met" if rest < 0.1 * med["whole"] else "NOT met"
            lines.append(
                f"- 1920x1080 JPEG, phases (median of {len(probe.phases)} runs with the phase "
                f"probe preloaded): start-up to the first frame request {med['startup']:.1f} ms, "
                f"the ten frames {med['wait']:.1f} ms, conversion and temporary file "
                f"{med['convert']:.1f} ms, SFML's encoder {med['encode']:.1f} ms, rename, close "
                f"and exit {med['finish']:.1f} ms, whole {med['whole']:.1f} ms. Everything but "
                f"the encoder and the frames: {rest:.1f} ms = {100 * rest / med['whole']:.1f}% "
                f"({met}).")
        lines.append("")
    return lines


def write_markdown(args, cases, usage, path):
    out = []
    out.append("# A snapshot's cost, side by side with fswebcam and ffmpeg")
    out.append("")
    out.append("Written by `scripts/compare-peers.sh`. `snapshot` is the usual build, against "
               "Debian's shared libsfml-graphics; `snapshot-static` is the same program with "
               "SFML 2.5.1's image code (`sf::Image`, its stb_image_write savers, `sf::Color`) "
               "built from Debian's libsfml source package and linked in "
               "(`windows/sfml/CMakeLists.txt`), so that start-up does not load the graphics "
               "module's window, OpenGL, X11 and FreeType libraries. Both save the same bytes. "
               "Each tool reads the same ten raw "
               "camera-like frames (gradients, hard edges, a little noise; a block that moves "
               "from frame to frame) and saves the tenth: `snapshot` from the virtual camera "
               "with no frame delay (`VCAM_NO_DELAY=1`, `VCAM_FRAME_FILE`), fswebcam from the "
               "frames as packed RGB24 (`-d raw:FILE -p RGB24 -S 9 --no-banner`, `--jpeg 90` "
               "and `--png -1`), ffmpeg from the very file the camera reads "
               "(`-f rawvideo -pix_fmt bgr0`, `-vf select=eq(n\\,9) -frames:v 1 -update 1`, "
               "JPEG at `-q:v 3`, which gives the 40 dB PSNR that quality 90 gives the other "
               "two, and PNG at its defaults).")
    out.append("")
    if args.machine_text:
        out.append("The run and its machine:")
        out.append("")
        out.extend("- " + line for line in args.machine_text.strip().splitlines())
        out.append("")
    out.append(f"Median of {args.repeats} interleaved rounds after one warm-up round; wall "
               "time from fork to exit, CPU time = user + system, peak RSS as wait4 reports "
               "it (the figures of `/usr/bin/time -v`, taken by the tiny `run_timed` so that "
               "the script's own memory does not count). Ratio = the peer's wall time over "
               "ours in the same format (above 1: we are faster). Every picture of every "
               "round was decoded and checked: the right size, and the tenth frame exactly "
               "(PNG, BMP, TGA) or at 35 dB PSNR or better (JPEG).")
    out.append("")
    out.append("| size | tool | format | wall ms | CPU ms | peak RSS MiB | peer / us |")
    out.append("|---|---|---|---:|---:|---:|---:|")
    by = {(c.tool, c.fmt, c.size): summary(c) for c in cases}
    for size in SIZES:
        for c in cases:
            if c.size != size:
                continue
            wall, cpu, rss = by[(c.tool, c.fmt, size)]
            ratio = ""
            if not is_ours(c.tool):
                ratio = f"{wall / by[('snapshot', c.fmt, size)][0]:.2f}"
            out.append(f"| {size[0]}x{size[1]} | {c.tool} | {c.fmt} | {ms(wall)} | {ms(cpu)} | "
                       f"{rss / 1024:.1f} | {ratio} |")
    out.append("")
    out.append("![wall time against pixel count](results.png)")
    out.append("")
    out.append("## Goals")
    out.append("")
    out.append("BMP and TGA are held against the faster peer's JPEG, the cheapest picture "
               "either peer writes.")
    out.append("")
    out.extend(goals(cases, usage))
    if args.analysis and os.path.exists(args.analysis):
        out.append("## Analysis")
        out.append("")
        with open(args.analysis) as f:
            out.extend(line.rstrip() for line in f)
    out.append("")
    out.append("## Our pictures")
    out.append("")
    out.append("The same bytes in every round (SHA-256 of each file `snapshot` saved):")
    out.append("")
    for c in cases:
        if is_ours(c.tool):
            digests = ", ".join(sorted(d[:16] for d in c.digests))
            out.append(f"- {c.tool} {c.size[0]}x{c.size[1]} {c.fmt}: {digests}")
    if args.microbench_text:
        out.append("")
        out.append("## Micro-benchmarks (`snapshot_benchmarks`)")
        out.append("")
        out.append("```")
        out.extend(line.rstrip() for line in args.microbench_text.splitlines()
                   if line.startswith(("BM_", "Bench", "---")))
        out.append("```")
    if args.profile_text:
        out.append("")
        out.append("## Where the time goes (perf, `snapshot` at 1920x1080 JPEG, samples by "
                   "library, then by symbol; SFML's library has no symbols for stb's code)")
        out.append("")
        out.append("```")
        out.extend(line.rstrip() for line in args.profile_text.splitlines())
        out.append("```")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def save_data(path, args, cases, usage):
    data = {"repeats": args.repeats, "usage": usage, "microbench": args.microbench_text,
            "profile": args.profile_text, "machine": args.machine_text, "cases": [
                {"tool": c.tool, "format": c.fmt, "size": list(c.size), "samples": c.samples,
                 "phases": c.phases, "digests": sorted(c.digests)} for c in cases]}
    with open(path, "w") as f:
        json.dump(data, f, indent=1)


def load_data(path, args, cases):
    with open(path) as f:
        data = json.load(f)
    args.repeats = data["repeats"]
    args.microbench_text = data.get("microbench", "")
    args.profile_text = data.get("profile", "")
    args.machine_text = data.get("machine", "")
    by = {(c["tool"], c["format"], tuple(c["size"])): c for c in data["cases"]}
    kept = []
    for case in cases:
        saved = by.get((case.tool, case.fmt, case.size))
        if saved is None:
            continue
        case.samples = [tuple(s) for s in saved["samples"]]
        case.phases = saved["phases"]
        case.digests = set(saved["digests"])
        kept.append(case)
    return kept, {k: [tuple(s) for s in v] for k, v in data["usage"].items()}


def main():
    args = parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    cases = make_cases(args)
    args.microbench_text = args.profile_text = args.machine_text = ""
    for name in ("microbench", "profile", "machine"):
        path = getattr(args, name)
        if path and os.path.exists(path):
            with open(path) as f:
                setattr(args, name + "_text", f.read())
    if args.report_only:
        cases, usage = load_data(args.data, args, cases)
    else:
        expected = Expected(args.frames_dir)
        runner = Runner(args.run_timed, args.work_dir)
        usage = {}
        time_usage(args, runner, usage)
        run_all(args, runner, cases, expected)
        time_usage(args, runner, usage)
        save_data(args.data, args, cases, usage)
    write_chart(cases, args.chart)
    write_markdown(args, cases, usage, args.markdown)
    for c in cases:
        if is_ours(c.tool) and len(c.digests) != 1:
            raise RuntimeError(f"{c.label} {c.size}: the saved bytes changed between rounds")
    # Both builds run the same encoder code, so they must save the same bytes.
    for c in cases:
        twin = next((d for d in cases if d.tool == "snapshot" and d.fmt == c.fmt
                     and d.size == c.size), None)
        if c.tool == "snapshot-static" and twin and c.digests != twin.digests:
            raise RuntimeError(f"{c.label} {c.size}: bytes differ from the shared-SFML build")
    print("\n".join(goals(cases, usage)))


if __name__ == "__main__":
    main()
