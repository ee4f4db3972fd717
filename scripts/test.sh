#!/usr/bin/env bash
# Sets up the machine, builds what the tests run, starts the servers the tests
# need, and runs every test (CTest, output shown on failure):
#   1. the app and the emulator in build/ (Release, as scripts/run.sh builds
#      them), and a start-up check of that Vantrel: it must paint its first
#      frame and exit cleanly;
#      then the Debian packages made from that build (scripts/test-package.sh:
#      contents, validators, dpkg -i, start-up from /usr/bin, dpkg -r);
#   2. the app, the emulator and every test program in build-asan/, with
#      AddressSanitizer and UndefinedBehaviorSanitizer; the whole suite runs
#      there, and any sanitizer report (from a test or from a process it
#      started, the emulator included) fails the run.
# Before anything is built, scripts/check-code-map.py checks that the includes
# between the folders of src/ follow the code map of README.md.
# Extra arguments go to ctest, e.g. `scripts/test.sh -L unit`.
#
# `scripts/test.sh --plain [ctest args]` builds and runs the tests in build/
# without the sanitizers instead (quicker to run, for work at hand; not what
# CI runs).
#
# A test program in which a test failed fails. A test that needs a server this
# script started (they are named in VANTREL_TEST_SERVERS) fails instead of
# skipping when it cannot reach it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
plain=0
if [ "${1:-}" = "--plain" ]; then
  plain=1
  shift
fi
echo "== Includes between folders against the README's code map"
python3 scripts/check-code-map.py
scripts/setup.sh

if [ "$plain" = 1 ]; then
  BUILD_DIR=${VANTREL_BUILD_DIR:-build}
  scripts/build.sh
else
  echo "== Release build of the app and the emulator, and a start-up check"
  scripts/build.sh --target Vantrel firebase-emulator
  RELEASE_DIR=${VANTREL_BUILD_DIR:-build}
  smoke=$(mktemp -d /tmp/vantrel-smoke.XXXXXX)
  if ! QT_QPA_PLATFORM=offscreen VANTREL_DATA_DIR="$smoke/data" VANTREL_EXIT_AFTER_FIRST_FRAME=1 \
      timeout 120 "$RELEASE_DIR/src/host/Vantrel" >"$smoke/log" 2>&1; then
    cat "$smoke/log" >&2
    echo "FAILED: the Release Vantrel did not start, paint its first frame and exit cleanly" >&2
    rm -rf "$smoke"
    exit 1
  fi
  rm -rf "$smoke"
  echo "start-up check passed"

  echo "== Debian packages of that build: contents, validators, install, start-up, removal"
  VANTREL_BUILD_DIR="$RELEASE_DIR" scripts/test-package.sh

  echo "== Sanitizer build of the app, the emulator and the tests"
  BUILD_DIR=${VANTREL_SANITIZE_BUILD_DIR:-build-asan}
  scripts/sanitizers/configure.sh "$BUILD_DIR"
  cmake --build "$BUILD_DIR"
fi

# Each script in scripts/test-servers/ starts one server for the tests:
# `NAME.sh start STATE_DIR` prints `export VAR=value` lines for the tests and
# `NAME.sh stop STATE_DIR` stops it again.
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
VANTREL_TEST_SERVERS="${started[*]}"
export VANTREL_TEST_SERVERS

if [ "$plain" = 0 ]; then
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

echo "== Tests ($BUILD_DIR)"
cd "$BUILD_DIR"
status=0
ctest --output-on-failure -j2 "$@" || status=$?

if [ "$plain" = 0 ] && [ -n "$(ls -A "$reports")" ]; then
  for r in "$reports"/*; do
    echo "---- sanitizer report ($(basename "$r")) ----" >&2
    cat "$r" >&2
  done
  echo "FAILED: the sanitizers reported the errors above" >&2
  status=1
fi
exit $status
