#!/usr/bin/env bash
# Soak run (not part of the test suite): one receiver under load for SOAK_MINUTES
# (default 10) inside a private network namespace; see tools/soak.py for what it does
# and when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
scripts/setup.sh
scripts/build.sh
exec unshare -n bash -c 'source scripts/rig.sh; /usr/bin/python3 tools/soak.py --minutes "${SOAK_MINUTES:-10}"'
