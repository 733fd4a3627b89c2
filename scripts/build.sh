#!/usr/bin/env bash
# Builds the native tools and tests, the i686 stub and its x86_64 twin into
# $BUILD_DIR/bin (default: build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
type=${BUILD_TYPE:-RelWithDebInfo}

configure() {  # dir, extra cmake arguments...
    local dir=$1; shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
    fi
}

configure "$build/native" -DCMAKE_BUILD_TYPE="$type"
configure "$build/i686" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel
configure "$build/x64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel

for dir in native i686 x64; do
    cmake --build "$build/$dir" -j "$jobs"
done

mkdir -p "$build/bin"
cp "$build/native/bin/ondrix-sfx" "$build/i686/bin/ondrix-stub.exe" "$build/x64/bin/ondrix-stub-x64.exe" "$build/bin/"
echo "built: $build/bin/ondrix-sfx $build/bin/ondrix-stub.exe $build/bin/ondrix-stub-x64.exe"
