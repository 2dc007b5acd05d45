#!/usr/bin/env bash
# Builds each program target alone, each in a fresh tree of its own, the way a packager
# does (`cmake --build <fresh> --target X`, with make as Debian's tools use): a library
# whose generated code (moc, rcc) only a full build would make shows up here as a link
# failure.
#   build-alone.sh [TARGET...]   default: every program of the package
# Uses the compiler cache, so after a normal build it takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(TavoraServer TavoraLauncher TavoraCrashReport)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
failed=()
for target in "${targets[@]}"; do
  tree=$(mktemp -d "${TMPDIR:-/tmp}/tavora-alone-$target.XXXXXX")
  echo "build-alone: $target in $tree"
  if cmake -S . -B "$tree" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tree.log" 2>&1 &&
     cmake --build "$tree" --target "$target" -j"$(nproc)" >>"$tree.log" 2>&1; then
    echo "build-alone: $target built alone"
    rm -rf "$tree" "$tree.log"
  else
    echo "build-alone: $target FAILED alone (log: $tree.log)"
    tail -20 "$tree.log"
    failed+=("$target")
    rm -rf "$tree"
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "build-alone: failed: ${failed[*]}"; exit 1; }
