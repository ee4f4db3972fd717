#!/usr/bin/env bash
# Configures the AddressSanitizer + UndefinedBehaviorSanitizer build in the
# folder given (default build-asan): the app, the emulator and the tests (the
# soak program and the benchmarks only on request). Used by `scripts/test.sh` and `scripts/soak.sh`.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build-asan}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 keeps the build and the run quick while leaving stacks readable; -g1
# gives the line tables the reports' stacks need and no more; assertions stay
# on. The test programs' own units are built at -O0: quicker to compile, and
# the code under test keeps -O1. UBSan stops at its first report, like ASan.
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  -DVANTREL_TEST_CXX_FLAGS="-O0" \
  >/dev/null
