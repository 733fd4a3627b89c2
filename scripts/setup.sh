#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing,
# and fetches zlib's sources for the stub's decoder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    cmake ninja-build g++ python3 zlib1g-dev libgtest-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
    wine wine64 xvfb xdotool imagemagick
    zip unzip p7zip-full libarchive-tools time bzip2
    osslsigncode openssl
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The stub compiles zlib's decoder itself (small code, fixed tables built at
# run time), from Debian's zlib source package: the release the system's zlib
# comes from, its files checked by apt against the signed archive index.  The
# package index for sources lives in a scratch folder, so the system's apt
# configuration stays as it is.
zlib_dir=$root/.deps/zlib
if [ ! -f "$zlib_dir/infback.c" ]; then
    echo "fetching zlib's sources into $zlib_dir"
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src http://deb.debian.org/debian $codename main" > "$scratch/sources.list"
    mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial"
    apt_options=(-qq -o Dir::Etc::SourceList="$scratch/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                 -o Dir::State::Lists="$scratch/lists" -o Dir::Cache="$scratch/cache" -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update
    (cd "$scratch" && apt-get "${apt_options[@]}" source --download-only zlib >/dev/null)
    tar -xf "$scratch"/zlib_*.orig.tar.* -C "$scratch"
    mkdir -p "$root/.deps"
    rm -rf "$zlib_dir"
    mv "$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*')" "$zlib_dir"
fi
