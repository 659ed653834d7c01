#!/usr/bin/env bash
# Checks that every C++ file under src/, tests/, bench/ and fuzz/ is as
# clang-format (.clang-format at the top) writes it: lists each file it
# would change, and ends with status 1 when there is one.
#
#   scripts/check_format.sh [--diff]      (--diff: also show the changes)
#
# CLANG_FORMAT names the program (default: clang-format, Debian's package
# clang-format). To rewrite the files in place: clang-format -i FILES.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
show_diff=0
[ "${1:-}" = "--diff" ] && show_diff=1
command -v "$clang_format" > /dev/null || { echo "check_format: $clang_format is not installed" >&2; exit 2; }

changed=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
    changed=$((changed + 1))
    echo "$file"
    if [ "$show_diff" = 1 ]; then
      "$clang_format" --style=file "$file" | diff -u --label "$file" --label "$file (clang-format)" "$file" - || true
    fi
  fi
done < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "$changed" -gt 0 ]; then
  echo "check_format: $changed of $checked files are not as clang-format writes them" >&2
  exit 1
fi
echo "check_format: $checked files as clang-format writes them"
