#!/bin/bash
# Configures and builds the project: build.sh [BUILD_DIR [CMAKE_OPTIONS...]].
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DSNAPSHOT_WARNINGS_AS_ERRORS=ON "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
rm -f "$dir.configure.log"
cmake --build "$dir" -j"$(nproc)"
