#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing,
# and fetches zlib's sources for the stub's decoder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    cmake ninja-build g++ python3 zlib1g-dev libdeflate-dev libgtest-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
    wine wine64 xvfb xdotool imagemagick
    # The C library's locale sources, from which the Wine tests build the
    # Western and Japanese locales they run in, and a font with kana, kanji
    # and Latin letters for the Japanese texts on their screens.
    locales fontconfig fonts-vlgothic
    zip unzip p7zip-full libarchive-tools time bzip2
    osslsigncode openssl
    # The code's layout is checked with Debian 12's clang-format (scripts/check_format.sh).
    clang-format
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

# The stub and the native engine compile zlib's decoder themselves (small
# code, fixed tables built at run time) from Debian's zlib source package:
# the release the system's zlib comes from, its files checked by apt against
# the signed archive index and then against cmake/zlib_sources.sha256.  The
# source entries are this machine's own archive entries, turned into source
# entries in a scratch folder, so the system's apt configuration stays as it
# is.
zlib_dir=${ONDRIX_ZLIB_SOURCE_DIR:-$root/.deps/zlib}
pins=$root/cmake/zlib_sources.sha256
zlib_version=$(sed -n 's/^version //p' "$pins")
zlib_matches_pins() {  # folder; prints the files that are missing or differ
    [ -d "$1" ] && (cd "$1" && grep -v -e '^#' -e '^version ' "$pins" | sha256sum --check --quiet 2>&1)
}

# Every archive entry of the machine's apt configuration as a source entry:
# one-line "deb" entries become "deb-src" lines, deb822 stanzas of type deb
# become stanzas of type deb-src; options such as Signed-By stay.
write_source_entries() {  # scratch folder
    local list parts f
    eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
    mkdir -p "$1/sources.list.d"
    for f in "$list" "$parts"*.list; do
        [ -f "$f" ] && sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f"
    done > "$1/sources.list"
    for f in "$parts"*.sources; do
        [ -f "$f" ] && sed -E 's/^([Tt]ypes:).*\<deb\>([^-].*)?$/\1 deb-src/' "$f" > "$1/sources.list.d/${f##*/}"
    done
    return 0
}

if ! zlib_matches_pins "$zlib_dir" >/dev/null; then
    echo "fetching zlib $zlib_version's sources into $zlib_dir"
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    write_source_entries "$scratch"
    mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial"
    apt_options=(-qq -o Dir::Etc::SourceList="$scratch/sources.list" -o Dir::Etc::SourceParts="$scratch/sources.list.d"
                 -o Dir::State::Lists="$scratch/lists" -o Dir::Cache="$scratch/cache" -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update
    # The source of the installed zlib1g-dev first; where the archive no
    # longer serves that one (a security update replaced it, or the reverse),
    # any other version it lists: only the upstream tarball is used, and the
    # pins below decide whether it is the right one.
    installed=$(dpkg-query -W -f='${source:Version}' zlib1g-dev 2>/dev/null || true)
    listed=$(apt-cache "${apt_options[@]}" showsrc zlib 2>/dev/null | sed -n 's/^Version: //p')
    fetched_source=
    for version in $(printf '%s\n' $installed $listed | awk 'NF && !seen[$0]++'); do
        if (cd "$scratch" && apt-get "${apt_options[@]}" source --download-only "zlib=$version" >/dev/null 2>&1); then
            fetched_source=$version
            break
        fi
    done
    if [ -z "$fetched_source" ]; then
        echo "could not fetch zlib's sources (tried: $(echo $installed $listed))" >&2
        exit 1
    fi
    tar -xf "$scratch"/zlib_*.orig.tar.* -C "$scratch"
    fetched=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*')
    if ! mismatch=$(zlib_matches_pins "$fetched"); then
        echo "the fetched zlib sources are not zlib $zlib_version as pinned in cmake/zlib_sources.sha256:" >&2
        echo "$mismatch" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$zlib_dir")"
    rm -rf "$zlib_dir"
    mv "$fetched" "$zlib_dir"
fi
