#!/usr/bin/env bash
# Runs every libFuzzer target for a short while (FUZZ_SECONDS, default 20) from its
# seed corpus; any crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
# Third-party leaks only (see scripts/sanitizer/README.md).
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
shopt -s nullglob
for target in build-fuzz/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=fuzz/seeds/${name#fuzz_}
  dict=fuzz/dicts/${name#fuzz_}.dict  # optional: words of the target's protocol
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 $( [ -f "$dict" ] && echo "-dict=$dict" ) \
    "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
    >"$corpus.log" 2>&1 || { tail -50 "$corpus.log"; rm -rf "$corpus"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
