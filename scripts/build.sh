#!/usr/bin/env bash
# Incremental build into build/.
#   build.sh            the programs, tests and benchmarks
#   build.sh --runtime  the programs; tests and benchmarks only if build/ has them
#                       already (run.sh: the test packages may not be installed)
set -euo pipefail
cd "$(dirname "$0")/.."
extras=ON
[ "${1:-}" != --runtime ] || extras=OFF
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORA_TESTS=$extras -DTAVORA_BENCH=$extras
elif [ $extras = ON ] && grep -q '^TAVORA_TESTS:BOOL=OFF' build/CMakeCache.txt; then
  cmake -S . -B build -DTAVORA_TESTS=ON -DTAVORA_BENCH=ON
fi
cmake --build build
