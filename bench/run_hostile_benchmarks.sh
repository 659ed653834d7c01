#!/usr/bin/env bash
# The costs of surviving hostile input, each with its baseline measured in
# the same run: a 1 MiB skip list of long wildcard patterns against 40 frames
# of 64 KiB names (bounded matcher; the classic walk on a smaller list and
# names, with the bounded one on the same), and a symbol file of 500,000
# symbols made into an image by mapping it and by reading it into memory.
#
#   bench/run_hostile_benchmarks.sh [build directory]      (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" --target hostile_input_bench > /dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/hostile_input_bench" --benchmark_repetitions="${RUNS:-3}" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2> /dev/null > "$out"
grep '_median' "$out" | awk -F, '
    { gsub(/"/, "", $1); name = $1; sub(/_median$/, "", name); ms[name] = $3; print name ": " $3 " ms" }
    END {
        b = ms["BM_BoundedWalk/list_4KiB_of_1KiB_names_8KiB"]; c = ms["BM_ClassicWalk/list_4KiB_of_1KiB_names_8KiB"]
        if (b > 0) printf "classic / bounded walk, 4 patterns of 1 KiB, names of 8 KiB: %.0f x\n", c / b
        m = ms["BM_SymbolImage/mapped"]; r = ms["BM_SymbolImage/read_into_memory"]
        if (m > 0) printf "symbol image read into memory / mapped: %.2f x\n", r / m
    }'
