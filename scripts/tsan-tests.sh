#!/usr/bin/env bash
# Builds the tests of the refill, DJ SET, prefetch and store workers with ThreadSanitizer in
# build-tsan and runs them; a race report fails the run.
# Usage: taskset -c 2-7 scripts/tsan-tests.sh   (MORVELIN_TSAN_TESTS overrides the list)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_TSAN_BUILD_DIR:-$here/build-tsan}"
tests=(${MORVELIN_TSAN_TESTS:-tst_auto_dj_refill_rules tst_prefetch_rules tst_mainwindow_refill tst_mainwindow_prefetch})

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELIN_TSAN=ON \
  -DMORVELIN_BUILD_BENCH=OFF
cmake --build "$build_dir" -j "${MORVELIN_BUILD_JOBS:-3}" --target "${tests[@]}"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# halt_on_error: the first race ends the test with a report instead of scrolling past.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  MORVELIN_BUILD_DIR="$build_dir" MORVELIN_TEST_JOBS="${MORVELIN_TEST_JOBS:-2}" \
  "$here/scripts/run-tests.sh" -R "$regex"
