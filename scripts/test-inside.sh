#!/usr/bin/env bash
# Runs in the private network namespace made by test.sh: brings loopback up, starts
# Xvfb and a PulseAudio server with a null sink, runs ctest and the fuzz smoke runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/rig.sh
# What the tests leave behind (receivers' homes, copies of the program, fixture servers'
# folders) goes with the rig's folder at the end instead of piling up in /tmp.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# One at a time: the tests share one X display (pointer, keyboard focus, screenshots)
# and one sound sink (volume, recordings of its monitor).
ctest --test-dir "${TAVORA_BUILD_DIR:-build}" --output-on-failure "$@"
# TAVORA_SKIP_FUZZ=1 runs only the selected tests (work on one area).
[ -n "${TAVORA_SKIP_FUZZ:-}" ] || scripts/fuzz-smoke.sh
