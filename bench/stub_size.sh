#!/usr/bin/env bash
# Size, sections and imports of the built i686 stub, and the image checks: the
# configuration block's signature exactly once, no ZIP record signature.
# Usage: bench/stub_size.sh [STUB.exe]   (default: $BUILD_DIR/bin/ondrix-stub.exe)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stub=${1:-${BUILD_DIR:-$root/build}/bin/ondrix-stub.exe}
objdump=i686-w64-mingw32-objdump
[ -f "$stub" ] || { echo "no stub at $stub" >&2; exit 1; }

# The bar and the goal, as README.md (Benchmarks) states them.
bar=40960
goal=32768
size=$(stat -c %s "$stub")
printf 'stub: %s\nsize: %d bytes (%.1f KiB): %.3f of the bar (%d), %.3f of the goal (%d)\n\n' \
    "$stub" "$size" "$(echo "$size / 1024" | bc -l)" "$(echo "$size / $bar" | bc -l)" "$bar" \
    "$(echo "$size / $goal" | bc -l)" "$goal"
# Each section fills whole 512-byte pieces of the file; "free" is what a
# section can still grow before it takes one more.
echo "sections:"
$objdump -h "$stub" | while read -r idx name size vma lma off rest; do
    if [[ $idx =~ ^[0-9]+$ ]]; then
        bytes=$((16#$size))
        if [ "$name" = .bss ]; then
            printf "  %-10s size %6d (0x%s) no room in the file\n" "$name" "$bytes" "$size"
        else
            printf "  %-10s size %6d (0x%s) file offset 0x%s, free %3d\n" "$name" "$bytes" "$size" "$off" \
                "$(( (512 - bytes % 512) % 512 ))"
        fi
    fi
done
echo
$objdump -p "$stub" | grep -E 'DllCharacteristics|SizeOfHeaders|AddressOfEntryPoint' | sed 's/^/  /'
echo
echo "imports:"
$objdump -p "$stub" | awk '/DLL Name:/{print "  " $3; next} /^\t[0-9a-f]+\t +[0-9]+ /{print "    " $3}'
echo
python3 - "$stub" "$root/tests/e2e" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from stub_image import image_problems
problems = image_problems(open(sys.argv[1], "rb").read())
for p in problems:
    print("FAIL:", p)
print("image checks:", "failed" if problems else "signature once, no ZIP signatures")
sys.exit(1 if problems else 0)
PY
