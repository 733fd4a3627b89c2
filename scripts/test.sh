#!/usr/bin/env bash
# Runs every test: installs what is missing, builds all three targets, then
# the native unit tests, the Wine end-to-end tests and the compatibility
# tests with real archivers, all under CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
cd "$build/native"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
