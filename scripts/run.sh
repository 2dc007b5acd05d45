#!/usr/bin/env bash
# Installs what is missing, builds, and starts the receiver in a private network
# namespace with only loopback up (its presence broadcast stays on this machine).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
scripts/setup.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  display=:$(scripts/free-display.sh)
  echo "run: no DISPLAY set, starting the receiver under a virtual display (Xvfb $display)"
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=$display
  sleep 1
fi
unshare -n sh -c 'ip link set lo up; exec "$0"' "$PWD/build/bin/TavoraServer"
