#!/usr/bin/env bash
# Builds the native targets (engine, builder, unit tests, fuzz replay) with
# AddressSanitizer and UndefinedBehaviorSanitizer into $BUILD_DIR/asan
# (default: build/asan) and runs the native unit tests and the fuzz replay
# there; the stubs, the Wine and the compatibility tests are not part of it.
# Needs what scripts/build.sh needs (run scripts/setup.sh first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
asan=$build/asan
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)}
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DONDRIX_SANITIZE=ON -DONDRIX_STUBS=OFF -DONDRIX_BIN_DIR="$asan/bin" >/dev/null
cmake --build "$asan"
cd "$asan"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --output-on-failure -j "${JOBS:-$(nproc)}" -E '^(e2e|compat)\.' "$@"
