#!/usr/bin/env bash
# Builds the Debian packages of Vantrel in Release: `vantrel` and the optional
# `vantrel-firebase-emulator`, into <build dir>/packages/. The build directory
# is VANTREL_BUILD_DIR (default build/); a new one is configured in Release,
# an existing one must be a Release build. Prints the paths of the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VANTREL_BUILD_DIR:-build}
scripts/setup.sh >&2

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
if [ "$build_type" != Release ]; then
  echo "package: $BUILD_DIR is a \"$build_type\" build; packages are made from a Release build" \
    "(use another VANTREL_BUILD_DIR, or reconfigure it with -DCMAKE_BUILD_TYPE=Release)" >&2
  exit 1
fi

scripts/build.sh --target Vantrel firebase-emulator vantrel_packaging_files >&2
rm -f "$BUILD_DIR"/packages/*.deb
(cd "$BUILD_DIR" && cpack -G DEB --config CPackConfig.cmake >&2)
cd "$BUILD_DIR/packages" && ls -d "$PWD"/*.deb
