#!/usr/bin/env bash
# Runs the CTest suite headless: every test gets a virtual X display and a PulseAudio server
# with a null sink of its own (scripts/with-display.sh).
# Extra arguments go to ctest (for example: -L engine, -R tst_store).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_BUILD_DIR:-$here/build}"

# The engine tests take two of ctest's slots each, and spend most of their time waiting for
# media that plays in real time: on a machine of two or three cores they would run one at a
# time with the cores mostly idle, so such a machine offers twice its cores.
cores="$(nproc)"
jobs="${MORVELIN_TEST_JOBS:-$(( cores < 4 ? cores * 2 : cores ))}"
# Every test starts its own display and sound server, so they can run in parallel.
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
