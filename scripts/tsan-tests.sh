#!/usr/bin/env bash
# Builds the tests of the refill, DJ SET and prefetch workers with ThreadSanitizer in
# build-tsan, runs them, and fails when a race report has one of our own source lines (src/ or
# tests/, past the inlined Qt and C++ headers) as the first frame of an access. Debian's Qt, glib and xcb are built without ThreadSanitizer: their
# locks and queued hand-overs are invisible to it, so reports whose accesses start inside them
# are listed as library noise only (the full log is build-tsan/tsan.log).
# Usage: taskset -c 2-7 scripts/tsan-tests.sh   (MORVELIN_TSAN_TESTS overrides the list)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_TSAN_BUILD_DIR:-$here/build-tsan}"
tests=(${MORVELIN_TSAN_TESTS:-tst_auto_dj_refill_rules tst_prefetch_rules tst_mainwindow_refill tst_mainwindow_prefetch})

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELIN_TSAN=ON \
  -DMORVELIN_BUILD_BENCH=OFF
cmake --build "$build_dir" -j "${MORVELIN_BUILD_JOBS:-3}" --target "${tests[@]}"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
log="$build_dir/tsan.log"
# The console starts its helpers with QProcess, which forks a process that has threads.
status=0
TSAN_OPTIONS="die_after_fork=0 exitcode=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  MORVELIN_BUILD_DIR="$build_dir" MORVELIN_TEST_JOBS="${MORVELIN_TEST_JOBS:-2}" \
  "$here/scripts/run-tests.sh" -V -R "$regex" >"$log" 2>&1 || status=$?
grep -E "tests passed|tests failed" "$log" || true
# For every access of every report: its first frame outside the sanitizer's interceptors and
# the inlined system headers.
awk -v src="$here/src/" -v tst="$here/tests/" '
  # ctest -V puts the test number before each line of its output, and the lines of tests that
  # run at once interleave: each test'"'"'s reports are read apart.
  { t = ""; if (match($0, /^[0-9]+: /)) { t = substr($0, 1, RLENGTH - 2); $0 = substr($0, RLENGTH + 1) } }
  /WARNING: ThreadSanitizer/ {
    reports++; want[t] = 0; ours[t] = 0; at_exit[t] = 0; ended[t] = 0; text[t] = $0 "\n"
    inrep[t] = 1; next }
  # The program'"'"'s exit-time destructors against a worker thread that had already ended: Qt
  # waits for its threads on its own condition, which the sanitizer cannot see, but the thread
  # was over before the exit began.
  inrep[t] && /cxa_at_exit_wrapper/ { at_exit[t] = 1 }
  inrep[t] && /^[[:space:]]*Thread T[0-9]+ .*, finished\)/ { ended[t] = 1 }
  inrep[t] && /^[[:space:]]*[A-Z]/ { want[t] = 0 }
  inrep[t] && /^[[:space:]]*(Read|Write|Previous|Atomic)/ { want[t] = 1 }
  inrep[t] && want[t] && /^[[:space:]]+#[0-9]+ / && $0 !~ /libsanitizer|\/usr\/include\// {
    want[t] = 0; text[t] = text[t] $0 "\n"; if (index($0, src) || index($0, tst)) ours[t] = 1 }
  inrep[t] && /^SUMMARY: ThreadSanitizer/ {
    inrep[t] = 0
    if (ours[t] && at_exit[t] && ended[t]) exited++
    else if (ours[t]) { own++; printf "%s\n", text[t] } }
  END { printf "ThreadSanitizer reports: %d, with our code first: %d", reports, own
        printf " (and %d at exit, after the thread had ended)\n", exited
        exit own > 0 }' "$log" || status=1
exit "$status"
