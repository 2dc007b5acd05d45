#!/usr/bin/env bash
# Runs in the private network namespace made by run.sh --demo: the receiver and the demo
# sender, both on loopback. Without a reachable sound server a PulseAudio with a null
# sink is started, so the tone has somewhere to go (record it from tavora_demo.monitor).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -ne 0 ] || ip link set lo up  # run.sh brings it up before leaving root
work=$(mktemp -d /tmp/tavora-demo.XXXXXX)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT INT TERM
if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$work/pulse.sock
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-null-sink sink_name=tavora_demo rate=44100 channels=2" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.sock" >"$work/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink tavora_demo
  echo "demo: no sound server found; started one with the null sink tavora_demo (PULSE_SERVER=$PULSE_SERVER)"
fi
build/bin/TavoraServer &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/${TAVORA_PORT_AIRPLAY:-51040}) 2>/dev/null && break
  sleep 0.1
done
/usr/bin/python3 tools/sender/demo.py --seconds "${DEMO_SECONDS:-0}"
