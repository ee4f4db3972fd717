#!/usr/bin/env bash
# Long use of the workspace (bench/soak): 1,000 page loads and 100 open/close
# cycles of a MySQL tab and of a Firestore tab, run twice:
#   1. in the Release build (build/), for the resident-memory figures;
#   2. in the sanitizer build (build-asan/, as `scripts/test.sh`
#      makes it), where LeakSanitizer reports at exit what the cycles leaked.
# Extra arguments go to the program, e.g. `scripts/soak.sh --cycles 10`.
# Exits non-zero when a run fails, memory grew by more than 10 % in the
# Release run, or the leak checker reported anything.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
scripts/build.sh --target soak
scripts/sanitizers/configure.sh build-asan
cmake --build build-asan --target soak

STATE=$(mktemp -d /tmp/vantrel-soak.XXXXXX)
trap 'scripts/test-servers/mariadb.sh stop "$STATE/mariadb" >/dev/null 2>&1 || true; rm -rf "$STATE"' EXIT
mkdir -p "$STATE/mariadb" "$STATE/reports"
eval "$(scripts/test-servers/mariadb.sh start "$STATE/mariadb")"

status=0
echo "== Release build: resident memory"
build/bench/soak/soak "$@" || status=$?

echo "== Sanitizer build: leaks (resident memory here includes ASan's quarantine)"
export ASAN_OPTIONS="detect_leaks=1:log_path=$STATE/reports/report"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizers/lsan.supp:print_suppressions=0"
asan_status=0
build-asan/bench/soak/soak "$@" || asan_status=$?
# Exit code 2 is the memory limit, which means nothing under ASan.
if [ "$asan_status" != 0 ] && [ "$asan_status" != 2 ]; then status=$asan_status; fi
if [ -n "$(ls -A "$STATE/reports")" ]; then
  cat "$STATE/reports"/* >&2
  echo "FAILED: the sanitizers reported the errors above" >&2
  status=1
else
  echo "no leak or sanitizer report"
fi
exit $status
