#!/usr/bin/env bash
# The peak memory of add against the number of files it adds, in one run:
#   10k   qmxtrap --store S add -j N over the first 10,000 of the files,
#   100k  the same over all 100,000 (FILES sets another number),
# each round into a fresh SQLite store (N = STORE_JOBS, 8 unless set), the
# two in turn; medians of RUNS rounds (1 unless set). Prints wall times, peak
# memory and the ratio of the peaks (target: 100k <= 1.2 x 10k).
#
#   bench/run_add_memory_benchmark.sh [build directory]      (default: build)
#
# Writes its inputs into bench/data/add-memory/ (batch-sized trap files as
# run_store_benchmarks.sh adds, about 64 KiB each: 6.2 GiB for 100,000) when
# they are missing or older than their generator; the stores (about 2.6 GiB
# for 100,000) are removed after each round.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
files=${FILES:-100000}
data=$root/bench/data/add-memory
runs=${RUNS:-1}
jobs=${STORE_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs

for program in awk sort head /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_add_memory_benchmark: $program is needed" >&2; exit 1; }
done
[ "$files" -gt 10000 ] || { echo "run_add_memory_benchmark: FILES must be more than 10000" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

stamp="$files $(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)"
if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/add-memory.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --store-add "$data" "$files" > /dev/null
    echo "$stamp" > "$data/add-memory.stamp"
fi
# shellcheck source=/dev/null
. "$data/batch.env"
cd "$data"
find trp -name '*.trp' | sort > all.list
head -n 10000 all.list > first.list
out=$data/out

timing=$(mktemp)
trap 'rm -f "$timing"; rm -rf "$out"' EXIT
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null 2>&1 || true
    read -r seconds kib < "$timing"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
stored() {
    "$tool" --store "$1" top --limit 100000 --json | awk -F': ' '/^      "traps"/ { n += $2 } END { print n }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
small_s=() small_kib=() big_s=() big_kib=()
for ((round = 1; round <= runs; round++)); do
    rm -rf "$out"
    mkdir -p "$out"
    measure "$tool" --store "$out/small.sqlite" add -j "$jobs" -p symbols --files-from first.list
    small_s+=("$seconds"); small_kib+=("$kib")
    [ "$(stored "$out/small.sqlite")" = 10000 ] || { echo "run_add_memory_benchmark: the 10,000 were not all stored" >&2; exit 1; }
    rm -f "$out"/small.sqlite*
    measure "$tool" --store "$out/big.sqlite" add -j "$jobs" -p symbols --files-from all.list
    big_s+=("$seconds"); big_kib+=("$kib")
    [ "$(stored "$out/big.sqlite")" = "$files" ] || { echo "run_add_memory_benchmark: the $files were not all stored" >&2; exit 1; }
    rm -f "$out"/big.sqlite*
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

small=$(printf '%s\n' "${small_s[@]}" | median)
big=$(printf '%s\n' "${big_s[@]}" | median)
small_peak=$(printf '%s\n' "${small_kib[@]}" | median)
big_peak=$(printf '%s\n' "${big_kib[@]}" | median)
ratio=$(awk -v a="$big_peak" -v b="$small_peak" 'BEGIN { printf "%.2f", a / b }')

echo "add memory benchmark: batch-sized trap files of $BATCH_RECORD_COUNT records, $BATCH_SYMBOL_FILE_COUNT symbol files" \
    "of $BATCH_SYMBOL_COUNT symbols; add -j $jobs; medians of $runs rounds"
echo "Machine: $(nproc) CPUs; load average before $load_before, after $load_after"
echo
printf '| files | wall s | files/s | peak MiB |\n|---:|---:|---:|---:|\n'
printf '| 10,000 | %.2f | %.0f | %.0f |\n' "$small" "$(awk -v s="$small" 'BEGIN { print 10000 / s }')" \
    "$(awk -v k="$small_peak" 'BEGIN { print k / 1024 }')"
printf '| %s | %.2f | %.0f | %.0f |\n' "$files" "$big" "$(awk -v n="$files" -v s="$big" 'BEGIN { print n / s }')" \
    "$(awk -v k="$big_peak" 'BEGIN { print k / 1024 }')"
echo
echo "peak over $files / peak over 10,000: $ratio (target <= 1.2:" \
    "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.2) ? "met" : "not met" }'))"
