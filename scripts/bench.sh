#!/usr/bin/env bash
# Builds the benchmarks (bench/, Google Benchmark) in the Release build in
# build/, which the tests' build leaves out, and runs the ones named:
#   scripts/bench.sh                          builds every benchmark program
#   scripts/bench.sh widgets_bench [args]     builds it and runs it with args
# The programs land in build/bench/<area>/. Benchmarks that talk to MySQL need
# the MariaDB test server's variables (see scripts/test-servers/mariadb.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${VANTREL_BUILD_DIR:-build}
if [ $# -eq 0 ]; then
  scripts/build.sh --target benchmarks
  exit 0
fi
name=$1
shift
scripts/build.sh --target "$name"
bin=$(find "$BUILD_DIR/bench" -type f -name "$name" -perm -u+x | head -n 1)
if [ -z "$bin" ]; then
  echo "bench.sh: no benchmark program named $name under $BUILD_DIR/bench" >&2
  exit 2
fi
exec "$bin" "$@"
