#!/usr/bin/env bash
# resign over the store benchmark's traps: qmxtrap --store S resign over a
# store of the first TRAPS (10,000 unless set) of run_store_benchmarks.sh's
# batch-sized trap files (2 records each; all 54 symbol files of 50,000
# symbols, one set shared by every trap), added with -p symbols. Each round
# adds the same traps to a new store with add -j 8 (the baseline), then
# resigns a fresh copy of the store; prints the median of RUNS rounds (3
# unless set): wall time, time per trap and peak memory of each, and
# resign's throughput against add's (target: at least 0.5).
#
#   bench/run_resign_benchmark.sh [build directory]      (default: build)
#   TRAPS=500 TOOL=/path/to/other/qmxtrap bench/run_resign_benchmark.sh
#
# TOOL measures another qmxtrap (an older build); the store is made by the
# build's own. Its inputs are run_store_benchmarks.sh's, in bench/data/store/:
# made here the same way when missing; the store of TRAPS traps is made
# beside them once (resign-TRAPS.sqlite).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/store
runs=${RUNS:-3}
traps=${TRAPS:-10000}
tool=${TOOL:-$build/bin/qmxtrap}
generator=$build/bench/make_bench_inputs

# shellcheck source=bench/store_inputs.sh
. "$root/bench/store_inputs.sh"
prepare_store_inputs run_resign_benchmark awk sort /usr/bin/time
[ "$traps" -ge 1 ] && [ "$traps" -le "$BATCH_FILE_COUNT" ] ||
    { echo "run_resign_benchmark: TRAPS must be 1 to $BATCH_FILE_COUNT" >&2; exit 1; }

pristine=$data/resign-$traps.sqlite
files=(trp/*.trp)
if [ ! -f "$pristine" ]; then
    printf '%s\n' "${files[@]:0:traps}" > "$data/resign-$traps.list"
    "$build/bin/qmxtrap" --store "$pristine.new" add -j 8 -p symbols --files-from "$data/resign-$traps.list" > /dev/null
    rm -f "$data/resign-$traps.list"
    mv "$pristine.new" "$pristine"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%s\n' "${files[@]:0:traps}" > "$work/traps.list"
seconds_of=() kib_of=() add_seconds_of=() add_kib_of=()
for ((round = 1; round <= runs; round++)); do
    rm -f "$work/added.sqlite"*
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$tool" --store "$work/added.sqlite" add -j 8 -p symbols \
        --files-from "$work/traps.list" > "$work/out"
    read -r seconds kib < "$work/time"
    add_seconds_of+=("$seconds"); add_kib_of+=("$kib")
    rm -f "$work/added.sqlite"*
    cp "$pristine" "$work/store.sqlite"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$tool" --store "$work/store.sqlite" resign > "$work/out"
    read -r seconds kib < "$work/time"
    grep -q "^Signed $traps traps again; 0 changed signature.$" "$work/out" ||
        { echo "run_resign_benchmark: resign said: $(cat "$work/out")" >&2; exit 1; }
    seconds_of+=("$seconds"); kib_of+=("$kib")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
wall=$(printf '%s\n' "${seconds_of[@]}" | median)
peak=$(printf '%s\n' "${kib_of[@]}" | median)
add_wall=$(printf '%s\n' "${add_seconds_of[@]}" | median)
add_peak=$(printf '%s\n' "${add_kib_of[@]}" | median)

echo "resign over $traps traps of $BATCH_RECORD_COUNT records, $BATCH_SYMBOL_FILE_COUNT symbol files of" \
    "$BATCH_SYMBOL_COUNT symbols shared by all ($tool)"
echo "Machine: $(nproc) CPUs; load average before $load_before, after $load_after; medians of $runs rounds"
echo
printf '| run | traps | wall s | ms per trap | peak MiB |\n|---|---:|---:|---:|---:|\n'
row() {
    printf '| %s | %s | %.2f | %.2f | %.0f |\n' "$1" "$traps" "$2" \
        "$(awk -v s="$2" -v n="$traps" 'BEGIN { print 1000 * s / n }')" "$(awk -v k="$3" 'BEGIN { print k / 1024 }')"
}
row "add -j 8 (baseline)" "$add_wall" "$add_peak"
row "resign" "$wall" "$peak"
echo
ratio=$(awk -v a="$add_wall" -v r="$wall" 'BEGIN { printf "%.2f", a / r }')
met=$(awk -v x="$ratio" 'BEGIN { print (x >= 0.5) ? "met" : "not met" }')
echo "resign / add throughput: $ratio (target >= 0.5: $met)"
