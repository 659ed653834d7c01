#!/bin/sh
# Writes examples/batch-summary.txt: the summary.txt of the README's batch
# over the samples, with the tool given, in a scratch directory that holds
# the samples as examples/. Run by: cmake --build build --target batch_summary
set -e
tool=$1
examples=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$examples" "$scratch/examples"
cd "$scratch"
status=0
"$tool" --batch -o out -p examples/symbols examples/*.trp || status=$?
test "$status" -eq 1
cp out/summary.txt "$examples/batch-summary.txt"
