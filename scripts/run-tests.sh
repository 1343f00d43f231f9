#!/usr/bin/env bash
# Runs the CTest suite headless: every test gets a virtual X display and a PulseAudio server
# with a null sink of its own (scripts/with-display.sh).
# Extra arguments go to ctest (for example: -L engine, -R tst_store).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_BUILD_DIR:-$here/build}"

jobs="${MORVELIN_TEST_JOBS:-$(nproc)}"
# Every test starts its own display and sound server, so they can run in parallel.
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
