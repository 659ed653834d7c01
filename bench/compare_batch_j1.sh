#!/usr/bin/env bash
# The -j 1 batch of two builds side by side: qmxtrap --batch -j 1 over the
# inputs of run_batch_benchmarks.sh (500 trap files, 54 symbol files), the
# two tools run in turn (the order swapped every round), ROUNDS rounds (9
# unless set), and the median wall time of each with the ratio of the second
# to the first. For a change that must not slow the batch: the first build
# is the one before it.
#
#   bench/compare_batch_j1.sh <before build directory> <after build directory>
#
# Writes the inputs into bench/data/batch/ with the second build's
# make_bench_inputs when they are missing (run_batch_benchmarks.sh writes the
# same); checks that both batches wrote the same reports.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: compare_batch_j1.sh <before build directory> <after build directory>" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-9}
data=$root/bench/data/batch

# The executable of a build: bin/qmxtrap, or src/driver/qmxtrap of older trees.
tool_of() {
    for candidate in "$1/bin/qmxtrap" "$1/src/driver/qmxtrap"; do
        if [ -x "$candidate" ]; then
            (cd "$(dirname "$candidate")" && echo "$PWD/qmxtrap")
            return
        fi
    done
    echo "compare_batch_j1: no qmxtrap in $1" >&2
    exit 2
}
before=$(tool_of "$1")
after=$(tool_of "$2")

if [ ! -f "$data/batch.env" ]; then
    generator=$2/bench/make_bench_inputs
    [ -x "$generator" ] || { echo "compare_batch_j1: build $2 with -DQMXTRAP_BENCHMARKS=ON" >&2; exit 2; }
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --batch "$data"
fi
# shellcheck source=/dev/null
. "$data/batch.env"
cd "$data"
files=(trp/*.trp)
out=$(mktemp -d)
timing=$(mktemp)
trap 'rm -rf "$out" "$timing"' EXIT

before_s=() after_s=()
run() {  # run <tool> <output directory>: wall seconds in $seconds
    rm -rf "$2"
    sync
    /usr/bin/time -f "%e" -o "$timing" "$1" --batch -j 1 -o "$2" -p symbols "${files[@]}" > /dev/null 2>&1 || true
    seconds=$(cat "$timing")
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 0; round < rounds; ++round)); do
    if ((round % 2 == 0)); then
        run "$before" "$out/before"; before_s+=("$seconds")
        run "$after" "$out/after"; after_s+=("$seconds")
    else
        run "$after" "$out/after"; after_s+=("$seconds")
        run "$before" "$out/before"; before_s+=("$seconds")
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

for f in "${files[@]}"; do
    name=$(basename "$f" .trp)
    cmp -s "$out/before/$name.txt" "$out/after/$name.txt" ||
        { echo "compare_batch_j1: the report of $name differs between the builds" >&2; exit 1; }
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
b=$(printf '%s\n' "${before_s[@]}" | median)
a=$(printf '%s\n' "${after_s[@]}" | median)
echo "qmxtrap --batch -j 1 over $BATCH_FILE_COUNT trap files, medians of $rounds rounds in turn;" \
    "load average before $load_before, after $load_after"
echo "before: ${before_s[*]}"
echo "after:  ${after_s[*]}"
printf 'median before %.2f s, after %.2f s, after / before %.3f\n' "$b" "$a" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
echo "every report is the same in both"
