#!/usr/bin/env bash
# Configures and builds Vantrel in build/ (Release). Extra arguments are passed
# to the build step, e.g. `scripts/build.sh --target Vantrel`.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VANTREL_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" "$@"
