#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and the address and undefined-behaviour
# sanitizers in build-fuzz, then runs each target for a set time, starting from the checked-in
# corpus. Fails when a target crashes, leaks, hangs or breaks one of its rules; the input that
# did it is kept in build-fuzz/findings/<target>/. clang is installed when missing.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(import_lists state_files song_list mpv_replies web_replies history_dates)

if ! command -v clang++ >/dev/null; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang
fi

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DMORVELIN_FUZZ=ON -DMORVELIN_BUILD_TESTS=OFF \
  -DMORVELIN_BUILD_BENCH=OFF
cmake --build "$build_dir" -j "${MORVELIN_BUILD_JOBS:-3}" \
  $(printf -- '--target fuzz_%s ' "${targets[@]}")

failed=()
for target in "${targets[@]}"; do
  work="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  mkdir -p "$work" "$findings"
  echo "== fuzz_$target for ${seconds}s"
  # New inputs go to the work folder, never into the checked-in seeds; the console's log lines
  # (standard output) are dropped.
  if ! (cd "$findings" && UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$build_dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=4096 -max_len=1048576 -close_fd_mask=1 -print_final_stats=1 \
        "$work" "$here/tests/fuzz/corpus/$target"); then
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]} (inputs in $build_dir/findings/)"
  exit 1
fi
echo "All ${#targets[@]} targets ran ${seconds}s without a finding."
