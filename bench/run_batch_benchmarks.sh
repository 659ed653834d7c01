#!/usr/bin/env bash
# Batch runs against single runs, side by side in one run: 500 trap files
# against 54 symbol files of 50,000 symbols each,
#   loop   one single run per file (a shell loop), report and standard output
#          into files, as a batch writes them;
#   j1     qmxtrap --batch -j 1 over the same files;
#   jN     qmxtrap --batch -j N (N = BATCH_JOBS, 8 unless set);
# each measure the median of RUNS rounds (5 unless set), the three commands of
# a round run in turn. Prints wall times, peak memory, the ratios and the
# targets (loop/j1 >= 5; j1/jN >= 4 where there are N CPUs or more; peak
# memory of jN <= symbol bytes + N x largest stack + 64 MiB), the load of the
# machine before and after, and checks that every output of the batches is
# the single runs' and that j1 and jN wrote the same files.
#
#   bench/run_batch_benchmarks.sh [build directory]      (default: build)
#
# Builds what is missing and writes the inputs into bench/data/batch/ (about
# 140 MiB) when they are missing or older than their generator.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data/batch
runs=${RUNS:-5}
jobs=${BATCH_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs
MiB=1048576

for program in awk sort cmp diff /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_batch_benchmarks: $program is needed" >&2; exit 1; }
done

# --- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

# --- inputs -----------------------------------------------------------------
stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/batch.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --batch "$data"
    echo "$stamp" > "$data/batch.stamp"
fi
# shellcheck source=/dev/null
. "$data/batch.env"
out=$data/out
cd "$data"
files=(trp/*.trp)

# --- measuring --------------------------------------------------------------
# One run of a command: wall seconds in $seconds, peak resident KiB (of the
# largest process) in $kib.
timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null 2>&1 || true
    read -r seconds kib < "$timing"
}
single_runs() {
    mkdir -p "$out/loop"
    for f in "${files[@]}"; do
        name=$(basename "$f" .trp)
        "$tool" -p symbols "$f" "$out/loop/$name.txt" > "$out/loop/$name.out" || true
    done
}
export tool out

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
loop_s=() j1_s=() jn_s=() j1_kib=() jn_kib=()
for ((round = 1; round <= runs; round++)); do
    rm -rf "$out"
    mkdir -p "$out"
    measure bash -c "files=(trp/*.trp); $(declare -f single_runs); single_runs"
    loop_s+=("$seconds")
    # Both batches write into out/batch (the summaries name it), kept apart after.
    measure "$tool" --batch -j 1 -o "$out/batch" -p symbols "${files[@]}"
    j1_s+=("$seconds"); j1_kib+=("$kib")
    mv "$out/batch" "$out/j1"
    measure "$tool" --batch -j "$jobs" -o "$out/batch" -p symbols "${files[@]}"
    jn_s+=("$seconds"); jn_kib+=("$kib")
    mv "$out/batch" "$out/jn"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the outputs are the single runs' ---------------------------------------
for f in "${files[@]}"; do
    name=$(basename "$f" .trp)
    cmp -s "$out/loop/$name.txt" "$out/j1/$name.txt" && cmp -s "$out/loop/$name.out" "$out/j1/$name.out" ||
        { echo "run_batch_benchmarks: $name differs from its single run" >&2; exit 1; }
done
diff -r -q "$out/j1" "$out/jn" > /dev/null ||
    { echo "run_batch_benchmarks: -j 1 and -j $jobs wrote different outputs" >&2; exit 1; }

# --- results ----------------------------------------------------------------
loop=$(printf '%s\n' "${loop_s[@]}" | median)
j1=$(printf '%s\n' "${j1_s[@]}" | median)
jn=$(printf '%s\n' "${jn_s[@]}" | median)
j1_peak=$(printf '%s\n' "${j1_kib[@]}" | median)
jn_peak=$(printf '%s\n' "${jn_kib[@]}" | median)
limit_mib=$(awk -v s="$BATCH_SYMBOL_FILES_BYTES" -v n="$jobs" -v k="$BATCH_LARGEST_STACK_BYTES" -v m=$MiB \
    'BEGIN { printf "%.1f", (s + n * k) / m + 64 }')
cpus=$(nproc)
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? "met" : "not met" }'; }

echo "Batch benchmark: $BATCH_FILE_COUNT trap files of $BATCH_RECORD_COUNT records ($((BATCH_TRAP_BYTES / MiB)) MiB)," \
    "$BATCH_SYMBOL_FILE_COUNT symbol files of $BATCH_SYMBOL_COUNT symbols ($((BATCH_SYMBOL_FILES_BYTES / MiB)) MiB)"
echo "Machine: $cpus CPUs; load average before $load_before, after $load_after; medians of $runs rounds"
echo
printf '| run | wall s | peak MiB |\n|---|---:|---:|\n'
printf '| %s | %.2f | - |\n' "$BATCH_FILE_COUNT single runs (shell loop)" "$loop"
printf '| %s | %.2f | %.0f |\n' "qmxtrap --batch -j 1" "$j1" "$(awk -v k="$j1_peak" 'BEGIN { print k / 1024 }')"
printf '| %s | %.2f | %.0f |\n' "qmxtrap --batch -j $jobs" "$jn" "$(awk -v k="$jn_peak" 'BEGIN { print k / 1024 }')"
echo
loop_ratio=$(awk -v a="$loop" -v b="$j1" 'BEGIN { printf "%.2f", a / b }')
jobs_ratio=$(awk -v a="$j1" -v b="$jn" 'BEGIN { printf "%.2f", a / b }')
echo "single runs / -j 1: ${loop_ratio}x (target >= 5: $(verdict "$loop_ratio" 5))"
if [ "$cpus" -ge "$jobs" ]; then
    echo "-j 1 / -j $jobs: ${jobs_ratio}x (target >= 4: $(verdict "$jobs_ratio" 4))"
else
    echo "-j 1 / -j $jobs: ${jobs_ratio}x (target >= 4 needs $jobs CPUs; this machine has $cpus)"
fi
jn_mib=$(awk -v k="$jn_peak" 'BEGIN { printf "%.1f", k / 1024 }')
echo "peak memory of -j $jobs: $jn_mib MiB (limit $limit_mib MiB = symbol files + $jobs x largest stack + 64 MiB:" \
    "$(awk -v a="$jn_mib" -v b="$limit_mib" 'BEGIN { print (a <= b) ? "met" : "not met" }'))"
echo "every output of the batches is the single runs'; -j 1 and -j $jobs wrote the same files"
