#!/usr/bin/env bash
# The crash store against the batch, side by side in one run:
#   batch  qmxtrap --batch -j N over 10,000 batch-sized trap files (N =
#          STORE_JOBS, 8 unless set), each round into a fresh directory;
#   add    qmxtrap --store S add -j N over the same files, each round into a
#          fresh SQLite store;
# medians of RUNS rounds (3 unless set), the two in turn. Prints wall times,
# peak memory, the throughput ratio (target: add >= 0.75 of the batch), the
# store's size against the files' bytes + the distinct symbol files' bytes
# + 4 KiB per trap; then the query times (top, top --release, new --release,
# regressed, signature; medians of 5 runs each, the whole process; target
# under 100 ms each) over an SQLite store of 1,000,000 small traps (2
# records, 5,000 signatures, 10 releases, 365 days) imported from
# make_bench_inputs --store-export, and the import's time.
#
#   bench/run_store_benchmarks.sh [build directory]      (default: build)
#
# ADD_ONLY=1 measures add against the batch alone: no export is made and no
# query is timed. BASE_TOOL=PATH times the add of another build (an older
# qmxtrap) too, in the same rounds, into a store of its own, and prints
# this build's add against it.
#
# Writes its inputs into bench/data/store/ (about 1.7 GiB: the trap files and
# the export) when they are missing or older than their generator, and the
# 1,000,000-trap store beside them (about 1 GiB), made once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/store
runs=${RUNS:-3}
jobs=${STORE_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs
MiB=1048576

for program in awk sort /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_store_benchmarks: $program is needed" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
add_only=${ADD_ONLY:-0}
if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/store.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --store-add "$data"
    echo "$stamp" > "$data/store.stamp"
fi
if [ "$add_only" != "1" ] && [ ! -f "$data/million.export" ]; then
    "$generator" --store-export "$data/million.export"
fi
# shellcheck source=/dev/null
. "$data/batch.env"
cd "$data"
out=$data/out

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null 2>&1 || true
    read -r seconds kib < "$timing"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- add against the batch ----------------------------------------------------
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
batch_s=() add_s=() batch_kib=() add_kib=() base_s=() base_kib=()
base_tool=${BASE_TOOL:-}
for ((round = 1; round <= runs; round++)); do
    rm -rf "$out"
    mkdir -p "$out"
    measure "$tool" --batch -j "$jobs" -o "$out/batch" -p symbols --files-from <(ls -1 trp/*.trp)
    batch_s+=("$seconds"); batch_kib+=("$kib")
    rm -rf "$out/batch"
    measure "$tool" --store "$out/store.sqlite" add -j "$jobs" -p symbols --files-from <(ls -1 trp/*.trp)
    add_s+=("$seconds"); add_kib+=("$kib")
    if [ -n "$base_tool" ]; then
        rm -f "$out"/base.sqlite*
        measure "$base_tool" --store "$out/base.sqlite" add -j "$jobs" -p symbols --files-from <(ls -1 trp/*.trp)
        base_s+=("$seconds"); base_kib+=("$kib")
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
traps=$("$tool" --store "$out/store.sqlite" top --limit 100000 --json | awk -F': ' '/^      "traps"/ { n += $2 } END { print n }')
[ "$traps" = "$BATCH_FILE_COUNT" ] || { echo "run_store_benchmarks: the store holds $traps traps, not $BATCH_FILE_COUNT" >&2; exit 1; }
store_bytes=$(( $(stat -c %s "$out/store.sqlite") + $(stat -c %s "$out/store.sqlite-wal" 2> /dev/null || echo 0) ))

batch=$(printf '%s\n' "${batch_s[@]}" | median)
add=$(printf '%s\n' "${add_s[@]}" | median)
batch_peak=$(printf '%s\n' "${batch_kib[@]}" | median)
add_peak=$(printf '%s\n' "${add_kib[@]}" | median)
ratio=$(awk -v a="$batch" -v b="$add" 'BEGIN { printf "%.2f", a / b }')
size_limit=$(( BATCH_TRAP_BYTES + BATCH_SYMBOL_FILES_BYTES + 4096 * BATCH_FILE_COUNT ))
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? "met" : "not met" }'; }

echo "Store benchmark: $BATCH_FILE_COUNT trap files of $BATCH_RECORD_COUNT records ($((BATCH_TRAP_BYTES / MiB)) MiB)," \
    "$BATCH_SYMBOL_FILE_COUNT symbol files of $BATCH_SYMBOL_COUNT symbols ($((BATCH_SYMBOL_FILES_BYTES / MiB)) MiB)"
echo "Machine: $(nproc) CPUs; load average before $load_before, after $load_after; medians of $runs rounds"
echo
printf '| run | wall s | files/s | peak MiB |\n|---|---:|---:|---:|\n'
printf '| %s | %.2f | %.0f | %.0f |\n' "qmxtrap --batch -j $jobs" "$batch" \
    "$(awk -v n="$BATCH_FILE_COUNT" -v s="$batch" 'BEGIN { print n / s }')" "$(awk -v k="$batch_peak" 'BEGIN { print k / 1024 }')"
printf '| %s | %.2f | %.0f | %.0f |\n' "qmxtrap --store S add -j $jobs" "$add" \
    "$(awk -v n="$BATCH_FILE_COUNT" -v s="$add" 'BEGIN { print n / s }')" "$(awk -v k="$add_peak" 'BEGIN { print k / 1024 }')"
echo
echo "add / batch throughput: ${ratio} (target >= 0.75: $(verdict "$ratio" 0.75))"
echo "store size: $((store_bytes / MiB)) MiB; limit $((size_limit / MiB)) MiB = trap files + symbol files + 4 KiB per trap:" \
    "$(awk -v a="$store_bytes" -v b="$size_limit" 'BEGIN { print (a <= b) ? "met" : "not met" }')"
echo "peak memory: add $(awk -v k="$add_peak" 'BEGIN { printf "%.0f", k / 1024 }') MiB," \
    "batch $(awk -v k="$batch_peak" 'BEGIN { printf "%.0f", k / 1024 }') MiB"
if [ -n "$base_tool" ]; then
    base=$(printf '%s\n' "${base_s[@]}" | median)
    base_peak=$(printf '%s\n' "${base_kib[@]}" | median)
    base_bytes=$(( $(stat -c %s "$out/base.sqlite") + $(stat -c %s "$out/base.sqlite-wal" 2> /dev/null || echo 0) ))
    echo "base add ($base_tool): $(printf '%.2f' "$base") s, peak $(awk -v k="$base_peak" 'BEGIN { printf "%.0f", k / 1024 }') MiB," \
        "store $((base_bytes / MiB)) MiB"
    echo "add / base add: time $(awk -v a="$add" -v b="$base" 'BEGIN { printf "%.2f", a / b }')," \
        "peak $(awk -v a="$add_peak" -v b="$base_peak" 'BEGIN { printf "%.2f", a / b }')," \
        "store size $(awk -v a="$store_bytes" -v b="$base_bytes" 'BEGIN { printf "%.3f", a / b }')"
fi

# --- queries over 1,000,000 traps -------------------------------------------------
[ "$add_only" = "1" ] && exit 0
big=$data/million.sqlite
if [ ! -f "$big" ]; then
    measure "$tool" --store "$big" import million.export
    echo
    echo "import of 1,000,000 traps: $seconds s, peak $(awk -v k="$kib" 'BEGIN { printf "%.0f", k / 1024 }') MiB"
    top_id=$("$tool" --store "$big" top --limit 1 --json | awk -F'"' '/"signature_id"/ { print $4; exit }')
    for release in 001a 001c 001e; do
        "$tool" --store "$big" mark-fixed "$top_id" --release "$release" > /dev/null
    done
fi
top_id=$("$tool" --store "$big" top --limit 1 --json | awk -F'"' '/"signature_id"/ { print $4; exit }')
millis() {
    local times=()
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        "$tool" --store "$big" "$@" > /dev/null
        end=$(date +%s%N)
        times+=("$(( (end - start) / 1000000 ))")
    done
    printf '%s\n' "${times[@]}" | median
}
echo
echo "Queries over $(stat -c %s "$big" | awk -v m=$MiB '{ printf "%.0f", $1 / m }') MiB of SQLite store, 1,000,000 traps (ms, median of 5):"
printf '| query | ms | target |\n|---|---:|---|\n'
for query in "top" "top --exact-symbols" "top --release 001f" "top --release 001f --exact-symbols" "new --release 001f" "regressed" "signature $top_id" "top --json" "signature $top_id --json"; do
    # shellcheck disable=SC2086
    ms=$(millis $query)
    printf '| %s | %s | %s |\n' "$query" "$ms" "$(awk -v a="$ms" 'BEGIN { print (a < 100) ? "met" : "not met" }')"
done
