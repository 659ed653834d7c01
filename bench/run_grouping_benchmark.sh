#!/usr/bin/env bash
# The grouping benchmark: writes the labelled corpus of
# bench/make_grouping_corpus.cpp (TRAPS traps of FAULTS faults, 100,000 of
# 2,000 unless set), analyses every trap as the store's add does (4 threads
# unless THREADS is set), groups the signatures by each metric at each
# threshold and prints BCubed precision and recall against the labels,
# beside those of the exact signatures, over all traps, per perturbation and
# per look-alike kind, and the times (bench/grouping_bench.cpp).
#
#   bench/run_grouping_benchmark.sh [build directory]      (default: build)
#   TRAPS=10000 FAULTS=200 bench/run_grouping_benchmark.sh  (a quick run)
#
# The corpus goes to bench/data/grouping-TRAPS/ (about 9 KiB a trap: 0.9 GiB
# for 100,000) and is deleted after the run unless KEEP=1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
traps=${TRAPS:-100000}
faults=${FAULTS:-2000}
threads=${THREADS:-4}
data=$root/bench/data/grouping-$traps

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target make_grouping_corpus grouping_bench > /dev/null

rm -rf "$data"
mkdir -p "$data"
start=$(date +%s.%N)
"$build/bench/make_grouping_corpus" "$data" --traps "$traps" --faults "$faults"
end=$(date +%s.%N)
echo "corpus written in $(echo "$end - $start" | bc) s ($(du -sh "$data" | cut -f1))"
echo
"$build/bench/grouping_bench" "$data" --threads "$threads"
if [ "${KEEP:-0}" != 1 ]; then
    rm -rf "$data"
fi
