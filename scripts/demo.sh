#!/usr/bin/env bash
# Makes a self-extractor from the sample folder and runs it under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
out=$build/demo
mkdir -p "$out"
sfx=$build/bin/ondrix-sfx

"$sfx" build -o "$out/sample.exe" --caption "Ondrix sample" \
    --info "The Ondrix sample: a few files to show the self-extractor." \
    "$root/resources/sample"
"$sfx" info "$out/sample.exe"
"$sfx" test "$out/sample.exe" || true

echo
echo "Running the self-extractor under Wine with -info (the info box, answered after 3 seconds)..."
export WINEPREFIX=${WINEPREFIX:-$out/wineprefix} WINEDEBUG=${WINEDEBUG:--all,trace+msgbox} WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
xvfb-run -a bash -c '
    wine "$1" -info 2>"$2/wine.log" & pid=$!
    sleep 3; xdotool key Return; wait $pid' _ "$out/sample.exe" "$out"
grep -a -o "MSGBOX_OnInit.*" "$out/wine.log" | head -3 || true
