#!/usr/bin/env bash
# Installs what is missing, builds everything (tests, benchmarks, fuzzers) and runs
# every test inside a private network namespace with a virtual display and a sound
# server of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
scripts/setup.sh
scripts/build.sh
scripts/build-fuzz.sh
unshare -n scripts/test-inside.sh "$@"
