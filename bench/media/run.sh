#!/usr/bin/env bash
# Runs the media benchmark in a private network namespace with its own Xvfb and
# PulseAudio (null sink "tavora_test"), like the test rig. Build first (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" != "--inside" ]; then exec unshare -n "$0" --inside; fi
ip link set lo up
work=$(mktemp -d /tmp/tavora-bench.XXXXXX)
display=:$(scripts/free-display.sh)
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids=($!)
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-null-sink sink_name=tavora_test rate=44100 channels=2" \
  -L "module-native-protocol-unix auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && pactl info >/dev/null 2>&1 && break; sleep 0.2; done
pactl set-default-sink tavora_test
TAVORA_BIN_DIR=$PWD/build/bin nice -n 10 /usr/bin/python3 bench/media/media_bench.py
