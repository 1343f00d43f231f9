#!/usr/bin/env bash
# Runs the CTest suite headless: a virtual X display per test and a PulseAudio server with a
# null sink.
# Extra arguments go to ctest (for example: -L engine, -R tst_store).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MORVELIN_BUILD_DIR:-$here/build}"

pulse_dir="$(mktemp -d /tmp/morvelin-pulse.XXXXXX)"
cleanup() {
  if [ -n "${pulse_pid:-}" ]; then kill "$pulse_pid" 2>/dev/null || true; fi
  rm -rf "$pulse_dir"
}
trap cleanup EXIT
if command -v pulseaudio >/dev/null 2>&1; then
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=no -L "module-null-sink sink_name=morvelin_null" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native" \
    >"$pulse_dir/pulse.log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$pulse_dir/native"
  for _ in $(seq 50); do [ -S "$pulse_dir/native" ] && break; sleep 0.1; done
fi

jobs="${MORVELIN_TEST_JOBS:-$(nproc)}"
# Every test starts its own virtual display (scripts/with-display.sh), so they can run in parallel.
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
