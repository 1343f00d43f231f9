#!/usr/bin/env bash
# Runs one command on a virtual X display of its own, so tests that look at the screen never
# see another test's windows. Xvfb picks a free display number itself (-displayfd).
set -euo pipefail
tmp="$(mktemp -d /tmp/morvelin-x.XXXXXX)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" \
  >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$tmp/xvfb.log" >&2; exit 1; fi
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$tmp/display" | tr -d '[:space:]')"
status=0
"$@" || status=$?
exit "$status"
