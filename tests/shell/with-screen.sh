#!/usr/bin/env bash
# Runs a command on an Xvfb of its own with the given screen size (WxH), e.g. to
# measure windows on screens other than the test rig's.
set -euo pipefail
size=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
display=:$("$root/scripts/free-display.sh")
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$display "$@"
