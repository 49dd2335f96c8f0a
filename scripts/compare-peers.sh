#!/usr/bin/env bash
# Whole-process comparison of snapshot with fswebcam and ffmpeg: installs what it
# needs from Debian, builds the program with its benchmarks, writes the raw
# frames, runs every tool interleaved and repeated, and writes
# benchmarks/results.md and benchmarks/results.png.
#
# Two builds of ours are measured: the usual one, against Debian's shared
# libsfml-graphics, and one with SFML's image code (Image, its stb_image_write
# savers, Color) compiled from Debian's libsfml source and linked in, which
# spares the start-up the graphics module's window, OpenGL and X11 libraries.
#
# Usage: scripts/compare-peers.sh [--repeats N] [--no-install] [--report-only]
#   --report-only redraws results.md and results.png from benchmarks/results.json.
#   BUILD_DIR (default build-bench) is the build folder it configures and uses;
#   the second build goes to BUILD_DIR-static-sfml.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

repo=$SNAPSHOT_ROOT
build="${BUILD_DIR:-$repo/build-bench}"
repeats=5
install=1
report_only=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --repeats) repeats="$2"; shift 2 ;;
        --no-install) install=0; shift ;;
        --report-only) report_only=1; shift ;;
        *) echo "usage: $0 [--repeats N] [--no-install] [--report-only]" >&2; exit 1 ;;
    esac
done

report_args=(--markdown "$repo/benchmarks/results.md" --chart "$repo/benchmarks/results.png"
             --data "$repo/benchmarks/results.json" --analysis "$repo/benchmarks/analysis.md")
if [[ $report_only == 1 ]]; then
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/compare-peers.XXXXXX")"
    trap 'rm -rf "$scratch"' EXIT
    exec /usr/bin/python3 "$repo/scripts/compare_peers.py" --report-only \
        --snapshot snapshot --snapshot-static snapshot-static --run-timed run_timed \
        --camera-dir "$scratch" --frames-dir "$scratch" --work-dir "$scratch" "${report_args[@]}"
fi

if [[ $install == 1 ]]; then
    need_packages cmake g++ make libsfml-dev libbenchmark-dev fswebcam ffmpeg linux-perf dpkg-dev \
        python3 python3-numpy python3-pil python3-matplotlib
fi
# Debian's interpreter, whatever else is first on PATH: it has the packages above.
python=/usr/bin/python3

cmake -S "$repo" -B "$build" -DSNAPSHOT_BUILD_BENCHMARKS=ON -DSNAPSHOT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target snapshot virtual_camera snapshot_benchmarks write_frames \
    run_timed phase_probe page_fault_cost

# SFML's image code from Debian's source package, linked in: the second build.
sfml_dir="$(bash "$repo/scripts/static-sfml.sh")"
static_build="$build-static-sfml"
cmake -S "$repo" -B "$static_build" -DSNAPSHOT_BUILD_TESTS=OFF \
    -DSFML_DIR="$sfml_dir" >/dev/null
cmake --build "$static_build" -j2 --target snapshot

scratch="$(mktemp -d "${TMPDIR:-/tmp}/compare-peers.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
frames="$scratch/frames"
mkdir -p "$frames" "$scratch/work"
for size in 640x480 1280x720 1920x1080 3840x2160; do
    "$build/benchmarks/write_frames" "${size%x*}" "${size#*x}" 10 \
        "$frames/frames-$size.bgr0" "$frames/frames-$size.rgb24"
done

echo "micro-benchmarks..." >&2
"$build/benchmarks/snapshot_benchmarks" --benchmark_counters_tabular=true \
    >"$scratch/microbench.txt"

profile_args=()
if perf record -q -o "$scratch/perf.data" -F 5000 -- true >/dev/null 2>&1; then
    echo "profile of one 1920x1080 JPEG snapshot..." >&2
    VCAM_NO_DELAY=1 VCAM_FRAME_FILE="$frames/frames-1920x1080.bgr0" \
        LD_LIBRARY_PATH="$build/virtual_camera" \
        perf record -q -o "$scratch/perf.data" -F 5000 -- \
        "$build/bin/snapshot" "$scratch/work/profile.jpg" 0 1920 1080 >/dev/null
    {
        perf report -i "$scratch/perf.data" --stdio --sort dso 2>/dev/null | grep '%'
        echo
        perf report -i "$scratch/perf.data" --stdio --sort dso,sym 2>/dev/null | grep '%' |
            sed -n '1,25p'
    } >"$scratch/profile.txt"
    profile_args=(--profile "$scratch/profile.txt")
fi

# The ratios depend on the machine as much as on the program: say which it was.
{
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores of" \
        "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), Linux $(uname -r)"
    "$build/benchmarks/page_fault_cost"
    echo "load average before the comparison: $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$scratch/machine.txt"

echo "whole-process comparison, $repeats rounds after a warm-up..." >&2
"$python" "$repo/scripts/compare_peers.py" \
    --snapshot "$build/bin/snapshot" --snapshot-static "$static_build/bin/snapshot" \
    --camera-dir "$build/virtual_camera" \
    --run-timed "$build/benchmarks/run_timed" --probe "$build/benchmarks/libphase_probe.so" \
    --frames-dir "$frames" --work-dir "$scratch/work" --repeats "$repeats" \
    --microbench "$scratch/microbench.txt" "${profile_args[@]}" --machine "$scratch/machine.txt" \
    "${report_args[@]}"
echo "wrote benchmarks/results.md and benchmarks/results.png" >&2
