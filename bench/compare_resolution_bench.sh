#!/usr/bin/env bash
# Address resolution of two builds side by side: their resolution_bench
# programs run in turn, ROUNDS times (12 unless set), and the medians of the
# ns per address of each benchmark, with the ratio of the second to the first.
#
#   bench/compare_resolution_bench.sh <before/resolution_bench> <after/resolution_bench>
set -euo pipefail

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
    echo "usage: compare_resolution_bench.sh <before resolution_bench> <after resolution_bench>" >&2
    exit 2
fi
rounds=${ROUNDS:-12}
samples=$(mktemp)
trap 'rm -f "$samples"' EXIT

for ((round = 0; round < rounds; ++round)); do
    for side in before after; do
        program=$1
        [ "$side" = after ] && program=$2
        # ns per address: items_per_second is the 7th CSV column.
        "$program" --benchmark_filter='Same|Spread' --benchmark_min_time=0.1 --benchmark_format=csv 2> /dev/null |
            awk -F, -v side="$side" '/^"?BM_/ { gsub(/"/, "", $1); printf "%s %s %.3f\n", $1, side, 1e9 / $7 }' \
                >> "$samples"
    done
done

echo "resolution_bench, medians of $rounds rounds, ns per address; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-28s %10s %10s %8s\n" "benchmark" "before" "after" "ratio"
for name in $(awk '{ print $1 }' "$samples" | sort -u); do
    median() {
        awk -v n="$name" -v s="$1" '$1 == n && $2 == s { print $3 }' "$samples" | sort -g |
            awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    }
    before=$(median before)
    after=$(median after)
    printf "%-28s %10.1f %10.1f %8.3f\n" "$name" "$before" "$after" "$(awk -v a="$after" -v b="$before" 'BEGIN { print a / b }')"
done
