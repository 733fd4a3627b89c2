#!/usr/bin/env bash
# Checks that every C and C++ file of the repository is laid out as
# .clang-format says (clang-format 14, Debian 12's); with --fix, lays them out.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
    printf '%s\n' "$report" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning)' | cut -d: -f1 | sort -u |
        sed 's/^/not laid out as .clang-format says: /' >&2
    echo "scripts/check_format.sh --fix lays them out" >&2
    exit 1
fi
echo "format: ${#files[@]} files laid out as .clang-format says"
