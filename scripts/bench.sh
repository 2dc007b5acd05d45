#!/usr/bin/env bash
# Builds and runs every benchmark inside a private network namespace with its own virtual
# display and sound server, then prints each benchmark's ratio lines (the receiver's
# figure against the limit measured in the same run). Full outputs: build/bench-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
scripts/setup.sh
scripts/build.sh
exec unshare -n scripts/bench-inside.sh "$@"
