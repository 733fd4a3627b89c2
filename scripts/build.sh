#!/usr/bin/env bash
# Builds everything into $BUILD_DIR/bin (default: build/bin): the native tree
# $BUILD_DIR/native (ondrix-sfx and the tests) builds the i686 stub and its
# x86_64 twin as well.  BUILD_TYPE chooses the native build type, JOBS the
# number of parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
native=$build/native
type=${BUILD_TYPE:-RelWithDebInfo}
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)}

# A tree configured for another compiler or generator starts afresh; anything
# else (a new build type, a configure that failed half-way) a new configure
# mends.  Configuring also checks zlib's sources (see scripts/setup.sh).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$native/CMakeCache.txt"; }
if [ -f "$native/CMakeCache.txt" ] &&
   { [ -n "$(cached CMAKE_TOOLCHAIN_FILE)" ] || [ "$(cached CMAKE_GENERATOR)" != Ninja ]; }; then
    echo "reconfiguring $native from scratch (it was configured for another toolchain or generator)"
    rm -rf "$native/CMakeCache.txt" "$native/CMakeFiles"
fi
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$native"
echo "built: $build/bin/ondrix-sfx $build/bin/ondrix-stub.exe $build/bin/ondrix-stub-x64.exe"
