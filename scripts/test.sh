#!/bin/bash
# Installs what is missing, builds, and runs every test: the unit and
# end-to-end tests, the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the platform runs that exist (real V4L2 cameras in a VM, Windows under Wine).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

passed=0
failed=0
stage() {  # stage NAME COMMAND...: runs one stage and counts it
    local name=$1
    shift
    echo "=== $name"
    local start=$SECONDS
    if "$@"; then
        passed=$((passed + 1))
        echo "=== $name: passed ($((SECONDS - start)) s)"
    else
        failed=$((failed + 1))
        echo "=== $name: FAILED ($((SECONDS - start)) s)"
    fi
}
unit_and_e2e() {  # BUILD_DIR CMAKE_OPTIONS...
    local dir=$1
    shift
    bash scripts/build.sh "$dir" -DSNAPSHOT_BUILD_TESTS=ON "$@" > "$dir.log" 2>&1 || { tail -40 "$dir.log"; return 1; }
    ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
}

# The benchmarks are built (not run) so that they keep compiling.
stage "build and test" unit_and_e2e build -DSNAPSHOT_BUILD_BENCHMARKS=ON
stage "build and test under ASan+UBSan" unit_and_e2e build-asan -DSNAPSHOT_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug
for script in scripts/vivid-test.sh scripts/windows-test.sh; do
    [ -f "$script" ] && stage "$script" bash "$script"
done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
