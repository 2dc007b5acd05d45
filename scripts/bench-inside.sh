#!/usr/bin/env bash
# Runs in the namespace made by bench.sh. Benchmarks are the programs in build/bench/ and
# the scripts bench/*/*_bench.sh and bench/*/*_bench.py; a name given on the command line
# runs only the benchmarks whose names contain it.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/rig.sh
logs=build/bench-logs
mkdir -p "$logs"
shopt -s nullglob
benches=()
for p in build/bench/*; do [ -f "$p" ] && [ -x "$p" ] && benches+=("$p"); done
benches+=(bench/*/*_bench.sh bench/*/*_bench.py)
failed=0
summary=""
for b in "${benches[@]}"; do
  name=$(basename "$b")
  if [ $# -gt 0 ] && [[ "$name" != *"$1"* ]]; then continue; fi
  echo "bench: $name"
  case $b in
    # The interpreter setup.sh installs the Python packages for, not the first on PATH.
    *.py) cmd=(/usr/bin/python3 "$b") ;;
    *) cmd=("$b") ;;
  esac
  if ! nice -n 0 "${cmd[@]}" >"$logs/$name.log" 2>&1; then
    echo "bench: $name FAILED (see $logs/$name.log)"
    failed=1
  fi
  summary+="== $name"$'\n'"$(grep -i 'ratio' "$logs/$name.log" || echo '(no ratio line)')"$'\n'
done
echo
echo "Ratio lines (receiver against the limit measured in the same run):"
printf '%s' "$summary"
exit $failed
