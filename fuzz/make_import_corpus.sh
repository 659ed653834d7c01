#!/usr/bin/env bash
# Writes fuzz_import's seed corpus (fuzz/corpus-import/) from the tool's own
# export of a store of one example trap: the export as written, the same cut
# before its end record, as an export of version 2 (which has none), and
# with one byte of a chunk changed.
#
#   fuzz/make_import_corpus.sh [qmxtrap]     (default: build/bin/qmxtrap)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/bin/qmxtrap}
out=$root/fuzz/corpus-import
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" --store "$work/store.sqlite" add -p "$root/examples/symbols" "$root/examples/null-read.trp" > /dev/null
"$tool" --store "$work/store.sqlite" export "$work/one.export"
mkdir -p "$out"
cp "$work/one.export" "$out/one-trap"
sed '$d' "$work/one.export" > "$out/cut-short"
sed '1s/\t2\.1$/\t2/' "$out/cut-short" > "$out/version-2"
# The first hex digit of the first chunk's bytes, changed.
awk -F'\t' 'BEGIN { OFS = "\t" } !done && $1 == "blob_chunks" {
    digit = substr($4, 2, 1); $4 = "b" (digit == "0" ? "1" : "0") substr($4, 3); done = 1 } { print }' \
    "$work/one.export" > "$out/damaged-chunk"
