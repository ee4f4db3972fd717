#!/usr/bin/env bash
# Sets up the machine, builds everything, starts the servers the tests need,
# and runs every test (CTest, output shown on failure).
# Extra arguments go to ctest, e.g. `scripts/test.sh -L unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
scripts/build.sh
BUILD_DIR=${VANTREL_BUILD_DIR:-build}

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

cd "$BUILD_DIR"
ctest --output-on-failure -j2 "$@"
