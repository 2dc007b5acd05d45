#!/usr/bin/env bash
# Runs the media benchmark in a private network namespace with its own Xvfb and
# PulseAudio (null sink "tavora_test"), the test rig's. Build first (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" != "--inside" ]; then exec unshare -n "$0" --inside; fi
source scripts/rig.sh
TAVORA_BIN_DIR=$PWD/build/bin nice -n 10 /usr/bin/python3 bench/media/media_bench.py
