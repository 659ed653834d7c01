#!/usr/bin/env bash
# resign over the store benchmark's traps: qmxtrap --store S resign over a
# store of the first TRAPS (10,000 unless set) of run_store_benchmarks.sh's
# batch-sized trap files (2 records each; all 54 symbol files of 50,000
# symbols, one set shared by every trap), added with -p symbols. Each round
# resigns a fresh copy of that store; prints the median of RUNS rounds (3
# unless set): wall time, time per trap and peak memory.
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
if [ ! -f "$pristine" ]; then
    files=(trp/*.trp)
    printf '%s\n' "${files[@]:0:traps}" > "$data/resign-$traps.list"
    "$build/bin/qmxtrap" --store "$pristine.new" add -j 8 -p symbols --files-from "$data/resign-$traps.list" > /dev/null
    rm -f "$data/resign-$traps.list"
    mv "$pristine.new" "$pristine"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
seconds_of=() kib_of=()
for ((round = 1; round <= runs; round++)); do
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

echo "resign over $traps traps of $BATCH_RECORD_COUNT records, $BATCH_SYMBOL_FILE_COUNT symbol files of" \
    "$BATCH_SYMBOL_COUNT symbols shared by all ($tool)"
echo "Machine: $(nproc) CPUs; load average before $load_before, after $load_after; medians of $runs rounds"
echo
printf '| traps | wall s | ms per trap | peak MiB |\n|---:|---:|---:|---:|\n'
printf '| %s | %.2f | %.2f | %.0f |\n' "$traps" "$wall" \
    "$(awk -v s="$wall" -v n="$traps" 'BEGIN { print 1000 * s / n }')" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
