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

rm -rf "$WINEPREFIX/drive_c/sample-out"
echo
echo "Running sample-x64.exe /auto C:\\sample-out under Wine (unattended: it extracts and closes) ..."
status=0
xvfb-run -a "$wine" "C:\\sample-x64.exe" /auto 'C:\sample-out' >/dev/null 2>&1 || status=$?
echo "exit status: $status"
echo "extracted:"
(cd "$WINEPREFIX/drive_c/sample-out" && find . -type f | sort | while read -r f; do
    printf '  %-40s %8d bytes\n' "${f#./}" "$(stat -c %s "$f")"
done)
diff -r "$root/resources/sample" "$WINEPREFIX/drive_c/sample-out/sample" && echo "identical to resources/sample"
