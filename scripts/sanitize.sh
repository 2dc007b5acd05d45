#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer + UBSan (preset "asan", build-asan/),
# and the end-to-end tests against programs built with ThreadSanitizer (preset "tsan",
# build-tsan/). Each runs inside a private network namespace with its own display and
# sound server. Any sanitizer report fails the run.
#   sanitize.sh            both
#   sanitize.sh asan|tsan  one of them; further arguments go to ctest (e.g. -R control)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
scripts/setup.sh
which=${1:-both}
[ $# -gt 0 ] && shift
supp=$PWD/scripts/sanitizer
# Reports go to files as well as failing the process that made them: a receiver started by
# a black-box test writes its output into a log nobody reads once the test passed, and a
# leak is only found when the program exits, after the test has its answers.
reports=$(mktemp -d /tmp/tavora-sanitizer.XXXXXX)
chmod 1777 "$reports"
# Leaks are checked at exit.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:suppressions=$supp/asan.supp:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp:log_path=$reports/ubsan"
# Qt is not built with the thread checker: its own memory operations (allocation, copies
# inside QByteArray and friends) carry no ordering the checker could see, so only accesses
# from our instrumented code are judged.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan"
# Sanitized programs run several times slower; tests stretch their waits by this factor.
export TAVORA_TIME_FACTOR=${TAVORA_TIME_FACTOR:-3}
rc=0
if [ "$which" = asan ] || [ "$which" = both ]; then
  [ -f build-asan/build.ninja ] || cmake --preset asan
  cmake --build build-asan
  unshare -n env TAVORA_SKIP_FUZZ=1 TAVORA_BUILD_DIR=build-asan scripts/test-inside.sh "$@" || rc=1
fi
if [ "$which" = tsan ] || [ "$which" = both ]; then
  [ -f build-tsan/build.ninja ] || cmake --preset tsan
  cmake --build build-tsan
  unshare -n env TAVORA_SKIP_FUZZ=1 TAVORA_BUILD_DIR=build-tsan scripts/test-inside.sh -L e2e "$@" || rc=1
fi
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize: reports in $reports:"
  for f in "$reports"/*; do echo "== $f"; cat "$f"; done
  rc=1
else
  rmdir "$reports"
fi
exit $rc
