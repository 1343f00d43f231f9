#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan,
# runs it, and fails on any memory error or undefined behaviour, and on a direct leak (memory
# that nothing points to any more) with one of our own source lines (src/) in its stack.
#
# Every process, the console's own child programs too, writes its memory reports to a file of
# its own in build-asan/sanitizer/, so the reports of tests that run at once stay apart. With
# both sanitizers in one GCC build, undefined behaviour is reported on standard error whatever
# the log path says: it stops its process instead, so the test fails and ctest keeps that output
# in build-asan/asan.log, which is read as well.
#
# The libraries' own leaks at exit (Qt, fontconfig, libVLC's plugins) are counted only. Indirect
# leaks with our code in their stack are listed, not counted: with no direct leak of ours above
# them they are a cycle of Qt's own objects, such as a network thread left to delete itself in a
# worker that has no event loop any more. Read them: that one was a network thread that never
# came back from reading an endless reply.
#
# A test that fails without a report is listed, not counted: the instrumented build runs about
# twice as slow, and a few tests hold the console to a time limit, so the plain suite is the
# judge of those.
# Usage: taskset -c 2-7 scripts/asan-tests.sh   (extra arguments go to ctest, e.g. -R tst_song)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_ASAN_BUILD_DIR:-$here/build-asan}"

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELIN_SANITIZE=ON \
  -DMORVELIN_BUILD_BENCH=OFF
cmake --build "$build_dir" -j "${MORVELIN_BUILD_JOBS:-3}"
reports="$build_dir/sanitizer"
rm -rf "$reports"
mkdir -p "$reports"
log="$build_dir/asan.log"
# The two runtimes share one log path, and the one read last wins: both are given it.
ASAN_OPTIONS="detect_leaks=1:log_path=$reports/san ${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/san ${UBSAN_OPTIONS:-}" \
  MORVELIN_BUILD_DIR="$build_dir" MORVELIN_TEST_JOBS="${MORVELIN_TEST_JOBS:-4}" \
  "$here/scripts/run-tests.sh" "$@" >"$log" 2>&1 || true
grep -E "tests passed|tests failed" "$log" || true
# A test whose process leaked exits with the leak checker's code, so ctest's list mixes both.
sed -n '/The following tests FAILED/,$p' "$log"

shopt -s nullglob
# A report is a memory error or a runtime error with its stack; a leak report is one block per
# leaked allocation, each with its own stack.
awk -v src="$here/src/" '
  function close_block() {
    if (kind == "leak") {
      leaks++
      if (ours && direct) { own++; printf "%s\n", text }
      else if (ours) { own_indirect++; printf "(indirect, not counted) %s\n", text } }
    else if (kind == "error") { errors++; printf "%s\n", text }
    kind = ""; ours = 0; direct = 0; text = "" }
  FNR == 1 { close_block() }
  /ERROR: AddressSanitizer|runtime error:/ {
    close_block(); kind = "error"; text = FILENAME ":\n" $0 "\n"; next }
  /^(Direct|Indirect) leak of/ {
    close_block(); kind = "leak"; direct = /^Direct/; text = FILENAME ":\n" $0 "\n"; next }
  /^SUMMARY: / { if (kind == "leak") close_block(); next }
  kind != "" && /^[[:space:]]*#[0-9]+ / {
    text = text $0 "\n"; if (index($0, src)) ours = 1; next }
  kind == "leak" && /^[[:space:]]*$/ { close_block(); next }
  kind == "error" && ++lines[FILENAME, errors] <= 60 { text = text $0 "\n" }
  END { close_block()
        printf "Sanitizer reports: %d memory or runtime errors, %d direct leaks with our code", errors, own
        printf " (and %d indirect leaks with our code, %d in the libraries only)\n", own_indirect,
          leaks - own - own_indirect
        exit (errors + own) > 0 }' "$log" "$reports"/*
