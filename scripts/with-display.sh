#!/usr/bin/env bash
# Runs one command on a virtual X display and a PulseAudio server of its own, so tests that look
# at the screen or listen to the output never see or hear another test, and many players running
# at once never reach one server's limit of clients. It also gets a D-Bus session bus of its own,
# as a desktop session has. Xvfb picks a free display number itself
# (-displayfd); the sound server listens on a socket in the command's own folder and plays into a
# null sink.
set -euo pipefail
tmp="$(mktemp -d /tmp/morvelin-x.XXXXXX)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" \
  >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  for pid in ${bus_pid:-} ${pulse_pid:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# A busy machine can take many seconds to start the server; a command never runs without one.
for _ in $(seq 1200); do
  [ -s "$tmp/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$tmp/xvfb.log" >&2; exit 1; fi
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "with-display: Xvfb gave no display number within 60 s" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display" | tr -d '[:space:]')"
# Waits up to 60 s for a server's socket; stops with the server's log if it dies or makes none.
wait_for_socket() {
  local socket=$1 pid=$2 log=$3 what=$4
  for _ in $(seq 1200); do
    [ -S "$socket" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then cat "$log" >&2; exit 1; fi
    sleep 0.05
  done
  echo "with-display: $what made no socket within 60 s" >&2
  cat "$log" >&2
  exit 1
}
if command -v pulseaudio >/dev/null 2>&1; then
  mkdir -p "$tmp/pulse"
  PULSE_RUNTIME_PATH="$tmp/pulse" PULSE_STATE_PATH="$tmp/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=no -L "module-null-sink sink_name=morvelin_null" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$tmp/pulse/native" \
    >"$tmp/pulse.log" 2>&1 &
  pulse_pid=$!
  wait_for_socket "$tmp/pulse/native" "$pulse_pid" "$tmp/pulse.log" "the sound server"
  export PULSE_SERVER="unix:$tmp/pulse/native"
fi
# Without a session bus, a library that looks for one forks the whole process to run
# dbus-launch: libVLC's screensaver inhibition does it for every video player it starts, and the
# fork makes every other thread of the process, the GUI thread among them, wait on the kernel
# and then fault on each page it writes. The bus starts no services (no activation), so nothing
# runs behind a test's back; a test that needs a keyring starts a bus of its own.
cat >"$tmp/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$tmp/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
dbus-daemon --nofork --config-file="$tmp/bus.conf" >"$tmp/bus.log" 2>&1 &
bus_pid=$!
wait_for_socket "$tmp/bus" "$bus_pid" "$tmp/bus.log" "the session bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus"
status=0
"$@" || status=$?
exit "$status"
