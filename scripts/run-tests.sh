#!/usr/bin/env bash
# Runs the CTest suite headless: every test gets a virtual X display and a PulseAudio server
# with a null sink of its own (scripts/with-display.sh).
# Extra arguments go to ctest (for example: -L engine, -R tst_store).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_BUILD_DIR:-$here/build}"

# Most tests spend their time waiting for media that plays in real time: on two cores, two
# at a time keep the cores less than half busy, so a small machine runs one more.
cores="$(nproc)"
default_jobs=$(( cores < 4 ? cores + 1 : cores ))
jobs="${MORVELIN_TEST_JOBS:-$default_jobs}"
# Every test starts its own display and sound server, so they can run in parallel.
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
