#!/bin/bash
# Installs what is missing and runs every check in stages with their times:
# the lint (scripts/lint.sh: clang-format, shellcheck, flake8, cmake-format); the
# build; through ctest, the unit, end-to-end and script tests; the V4L2 library and the
# Windows programs under Wine against vivid in a VM, and the PipeWire cases in
# another boot (label vm); the program on the kernel's USB webcam driver,
# uvcvideo, with a camera of our own in another (label vm-uvc); the Windows
# builds' checks and the runs under Wine (labels windows, wine), closed by one
# line per arch; the Debian package,
# built and installed in a fresh Debian 12 root (label deb); the arm64 and
# armhf packages, each built with its tests, which run under qemu-user; the
# arm64 package's program on vivid in Debian's arm64 kernel under
# qemu-system-aarch64 (label vm-arm64); the first group again under
# AddressSanitizer and UndefinedBehaviorSanitizer; and the fuzz tests in a
# clang build where the project has them. SNAPSHOT_ARM=0 leaves the ARM stages
# out.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=lib/common.sh
source scripts/lib/common.sh

# The first group: the labels that need nothing but the build (the others have stages of their own).
quick='^(unit|e2e|scripts|man)$'
failed=() stages=()
# Each stage's output is also kept, with the JUnit report of its tests where it runs
# ctest, so that the run can close with what failed in every stage that did.
logs=$(mktemp -d "${TMPDIR:-/tmp}/snapshot-stages.XXXXXX") || exit 1
trap 'rm -rf "$logs"' EXIT
stage() {  # stage NAME COMMAND...
    local name=$1 start=$SECONDS number=$((${#stages[@]} + 1)) status
    shift
    stages+=("$name")
    echo "=== $name"
    STAGE_JUNIT=$logs/$number.xml "$@" 2>&1 | tee "$logs/$number.log"
    status=${PIPESTATUS[0]}
    if ((status == 0)); then
        echo "=== $name: passed ($((SECONDS - start)) s)"
    else
        failed+=("$number")
        echo "=== $name: FAILED ($((SECONDS - start)) s)"
    fi
}
build() {  # build DIR CMAKE_OPTIONS...: quiet unless it fails
    local dir=$1
    shift
    bash scripts/build.sh "$dir" -DSNAPSHOT_BUILD_TESTS=ON "$@" > "$dir.log" 2>&1 ||
        { tail -40 "$dir.log"; return 1; }
}
run_tests() {  # run_tests DIR CTEST_OPTIONS...: the stage's JUnit report is written too
    rm -f "$STAGE_JUNIT"
    ctest --test-dir "$1" -j2 --output-on-failure --output-junit "$STAGE_JUNIT" "${@:2}"
}
run_platform_tests() {  # run_platform_tests NAME LABELS: as run_tests on build, its report kept
    local status=0
    rm -f "build/junit-$1.xml"
    run_tests build -L "$2" || status=$?
    [[ ! -f $STAGE_JUNIT ]] || cp "$STAGE_JUNIT" "build/junit-$1.xml"
    return "$status"
}
cross_test() {  # cross_test ARCH: scripts/cross-test.sh, its report kept for the closing lines
    local status=0
    bash scripts/cross-test.sh "$1" || status=$?
    [[ ! -f build-$1/junit-$1.xml ]] || cp "build-$1/junit-$1.xml" "$STAGE_JUNIT"
    return "$status"
}
fuzz() {  # only the fuzz targets are built with clang
    need_packages clang libclang-rt-14-dev || return 1
    if ! CC=clang CXX=clang++ cmake -S . -B build-fuzz -DSNAPSHOT_FUZZ=ON -DSNAPSHOT_BUILD_TESTS=OFF \
        > build-fuzz.log 2>&1 ||
        ! cmake --build build-fuzz -j2 --target v4l2_frame_fuzzer v4l2_pipewire_fuzzer \
            v4l2_pipewire_buffer_fuzzer dshow_sample_fuzzer picture_check_fuzzer jpeg_differential_fuzzer \
            >> build-fuzz.log 2>&1; then
        tail -40 build-fuzz.log
        return 1
    fi
    run_tests build-fuzz -L fuzz
}

# Nothing else can run without the packages, so a failure here ends the run.
stage "install packages" bash scripts/install-deps.sh
((${#failed[@]} == 0)) || exit 1
stage "lint: clang-format, shellcheck, flake8, cmake-format" bash scripts/lint.sh
# The benchmarks are built (not run) so that they keep compiling.
stage "build" build build -DSNAPSHOT_BUILD_BENCHMARKS=ON
stage "unit, end-to-end and script tests" run_tests build -L "$quick"
stage "vivid in a VM: V4L2, and Windows under Wine" run_platform_tests vm '^vm$'
stage "uvcvideo in a VM: a USB camera of our own" run_platform_tests vm-uvc '^vm-uvc$'
stage "Windows: cross builds and Wine" run_platform_tests windows '^(windows|wine)$'
python3 scripts/windows/summary.py build/junit-vm.xml build/junit-windows.xml
stage "Debian package: build, install in a fresh root" run_platform_tests deb '^deb$'
if [[ ${SNAPSHOT_ARM:-1} != 0 ]]; then
    stage "arm64: package built with its tests under qemu-user" cross_test arm64
    stage "arm64: vivid in a VM (qemu-system-aarch64)" run_platform_tests vm-arm64 '^vm-arm64$'
    stage "armhf: package built with its tests under qemu-user" cross_test armhf
else
    echo "=== arm64, armhf: left out (SNAPSHOT_ARM=0)"
fi
stage "build under ASan+UBSan" build build-asan -DSNAPSHOT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
stage "tests under ASan+UBSan" run_tests build-asan -L "$quick"
if grep -rqs --include=CMakeLists.txt SNAPSHOT_FUZZ .; then
    stage "fuzz tests (clang)" fuzz
else
    echo "=== fuzz tests: none in this tree (no SNAPSHOT_FUZZ option)"
fi

if ((${#failed[@]})); then
    echo "=== what failed"
    names=()
    for number in "${failed[@]}"; do
        name=${stages[number - 1]}
        names+=("$name")
        python3 scripts/stage_failures.py "$name" "$logs/$number.log" "$logs/$number.xml"
    done
    printf 'FAILED stages after %d s: %s\n' "$SECONDS" "${names[*]}"
    exit 1
fi
echo "all stages passed in $SECONDS s"
