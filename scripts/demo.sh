#!/usr/bin/env bash
# Makes a self-extractor from the sample folder and runs it under Wine.
#
# build/demo/sample.exe is the product (the 32-bit stub); Wine here is 64-bit,
# so the same archive is also made with the 64-bit twin, sample-x64.exe, and
# that one is run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
out=$build/demo
sfx=$build/bin/ondrix-sfx
mkdir -p "$out"

options=(--caption "Ondrix sample" --info "The Ondrix sample: a few files to show the self-extractor.")
"$sfx" build -o "$out/sample.exe" "${options[@]}" "$root/resources/sample"
"$sfx" build -o "$out/sample-x64.exe" --x64 "${options[@]}" "$root/resources/sample"
echo
"$sfx" info "$out/sample.exe"
echo
"$sfx" test "$out/sample.exe"

# 64-bit Wine: the 64-bit loader itself, so that an installed 32-bit Wine
# plays no part.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$out/wineprefix WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating a Wine prefix in $WINEPREFIX ..."
    WINEDEBUG=-all "$wine" wineboot -i >/dev/null 2>&1
    WINEDEBUG=-all wineserver -w 2>/dev/null || true
fi
cp "$out/sample-x64.exe" "$WINEPREFIX/drive_c/sample-x64.exe"

echo
echo "Running sample-x64.exe -info under Wine (the box is answered after 3 seconds):"
xvfb-run -a bash -c '
    WINEDEBUG=-all,trace+msgbox "$1" "C:\\sample-x64.exe" -info 2>"$2/wine.log" & pid=$!
    sleep 3; xdotool key Return; wait $pid' _ "$wine" "$out"
grep -a -o 'MSGBOX_OnInit L"[^"]*"' "$out/wine.log" | head -3 || true
