#!/usr/bin/env bash
# Sets up the machine, builds everything, starts the servers the tests need,
# and runs every test (CTest, output shown on failure).
# Extra arguments go to ctest, e.g. `scripts/test.sh -L unit`.
# A test that needs a server this script started must not skip: when one
# does (CTest reports it as skipped), the run fails.
#
# `scripts/test.sh --sanitize [ctest args]` builds the tests instead in
# build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer (no
# benchmarks) and runs them the same way; any sanitizer report fails the test
# that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
scripts/setup.sh
if [ "$sanitize" = 1 ]; then
  BUILD_DIR=${VANTREL_SANITIZE_BUILD_DIR:-build-asan}
  scripts/sanitizers/configure.sh "$BUILD_DIR"
  cmake --build "$BUILD_DIR"
else
  scripts/build.sh
  BUILD_DIR=${VANTREL_BUILD_DIR:-build}
fi

# Each script in scripts/test-servers/ starts one server for the tests:
# `NAME.sh start STATE_DIR` prints `export VAR=value` lines for the tests and
# `NAME.sh stop STATE_DIR` stops it again. The tests of the CTest label given
# here for a server need it, so they must not skip once it has started.
declare -A server_label=([mariadb]=mysql [keyring]=keyring)
STATE_ROOT=$(mktemp -d /tmp/vantrel-test-servers.XXXXXX)
started=()
stop_servers() {
  for s in "${started[@]}"; do
    "$ROOT/scripts/test-servers/$s.sh" stop "$STATE_ROOT/$s" >/dev/null 2>&1 || true
  done
  rm -rf "$STATE_ROOT"
}
trap stop_servers EXIT
for script in scripts/test-servers/*.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh)
  mkdir -p "$STATE_ROOT/$name"
  exports=$("$script" start "$STATE_ROOT/$name")
  started+=("$name")
  eval "$exports"
done

if [ "$sanitize" = 1 ]; then
  # Every process the tests start inherits these, the emulator included.
  # AddressSanitizer and LeakSanitizer write their reports to files, so that
  # one made by a helper process whose exit status no test looks at still
  # fails the run; UndefinedBehaviorSanitizer reports on standard error and
  # ends the process.
  reports="$STATE_ROOT/sanitizer-reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_exe_name=1:log_path=$reports/report"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizers/lsan.supp:print_suppressions=0"
fi

cd "$BUILD_DIR"
status=0
ctest --output-on-failure -j2 "$@" | tee "$STATE_ROOT/ctest.log" || status=$?

# CTest lists skipped tests under "The following tests did not run:" as
# "  5 - name (Skipped)".
skipped=$(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$STATE_ROOT/ctest.log")
if [ -n "$skipped" ]; then
  for s in "${started[@]}"; do
    label=${server_label[$s]:-}
    [ -n "$label" ] || continue
    needing=$(ctest -N -L "^${label}\$" | sed -n 's/^[[:space:]]*Test[[:space:]]*#[0-9]*: //p')
    for t in $skipped; do
      if grep -qxF "$t" <<<"$needing"; then
        echo "FAILED: $t skipped although the $s server it needs was started" >&2
        status=1
      fi
    done
  done
fi
if [ "$sanitize" = 1 ] && [ -n "$(ls -A "$reports")" ]; then
  for r in "$reports"/*; do
    echo "---- sanitizer report ($(basename "$r")) ----" >&2
    cat "$r" >&2
  done
  echo "FAILED: the sanitizers reported the errors above" >&2
  status=1
fi
exit $status
