#!/usr/bin/env bash
# The libFuzzer targets, built with clang under ASan/UBSan into build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVORA_FUZZ=ON
fi
cmake --build build-fuzz --target fuzzers
