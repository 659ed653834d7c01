#!/usr/bin/env bash
# Batches against a store of symbol files, side by side in one run: 500 trap
# files of one release against that release's symbol directory (one), and 500
# trap files of 5 releases in turn against a local store that holds all five
# (five, -p naming an empty directory), both --batch -j N (N = BATCH_JOBS, 8
# unless set), the median of RUNS rounds (5 unless set), the two commands of a
# round run in turn. Prints wall times, peak memory, the ratio and the targets
# (five/one <= 1.2; peak memory of five <= the 5 releases' symbol bytes + N x
# largest stack + 64 MiB), then the same batch of five over HTTP from a local
# server (tests/symbol_store/symbol_server.py) with a cold cache and again
# with the warm cache, counting the server's requests (cold: each needed file
# exactly once; warm: none). Checks that every report of five is the one a
# single run with the right release's directory writes.
#
#   bench/run_symbol_store_benchmarks.sh [build directory]      (default: build)
#
# Builds what is missing and writes the inputs into bench/data/symbol-store/ (about
# 300 MiB) when they are missing or older than their generator.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/symbol-store
runs=${RUNS:-5}
jobs=${BATCH_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs
MiB=1048576

for program in awk sort cmp diff python3 /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_symbol_store_benchmarks: $program is needed" >&2; exit 1; }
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
if [ ! -f "$data/symbol-store.env" ] || [ "$(cat "$data/symbol-store.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --symbol-store "$data"
    echo "$stamp" > "$data/symbol-store.stamp"
fi
# shellcheck source=/dev/null
. "$data/symbol-store.env"
cd "$data"
first=$(printf '%04x' "$STORE_FIRST_RELEASE")
rm -rf store out cache server
for ((r = 0; r < STORE_RELEASE_COUNT; r++)); do
    release=$(printf '%04x' $((STORE_FIRST_RELEASE + r)))
    "$tool" --symbol-store-add store --release "$release" "symbols-$release" > /dev/null
done

# --- measuring --------------------------------------------------------------
timing=$(mktemp)
trap 'rm -f "$timing"; [ -n "${server_pid:-}" ] && kill "$server_pid" 2> /dev/null || true' EXIT
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null 2>&1 || true
    read -r seconds kib < "$timing"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
one_s=() five_s=() one_kib=() five_kib=()
for ((round = 1; round <= runs; round++)); do
    rm -rf out
    measure "$tool" --batch -o out/one -j "$jobs" -p "symbols-$first" trp-one/*.trp
    one_s+=("$seconds"); one_kib+=("$kib")
    measure "$tool" --batch -o out/five -j "$jobs" --symbol-store store -p empty trp-five/*.trp
    five_s+=("$seconds"); five_kib+=("$kib")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- checks -----------------------------------------------------------------
# Every report of five is the single run's with its release's directory.
mkdir -p out/single
k=0
for f in trp-five/*.trp; do
    release=$(printf '%04x' $((STORE_FIRST_RELEASE + k % STORE_RELEASE_COUNT)))
    name=$(basename "$f" .trp)
    "$tool" -p "symbols-$release" "$f" "out/single/$name.txt" > /dev/null || true
    cmp -s "out/single/$name.txt" "out/five/$name.txt" || { echo "run_symbol_store_benchmarks: $name differs" >&2; exit 1; }
    k=$((k + 1))
done
if grep -l "WARNING .date mismatch" out/five/crash-*.txt > /dev/null 2>&1; then
    echo "run_symbol_store_benchmarks: a time-stamp warning in a report of five" >&2; exit 1
fi

# --- over HTTP ----------------------------------------------------------------
mkdir -p server
python3 "$root/tests/symbol_store/symbol_server.py" store server/log server/port &
server_pid=$!
for ((i = 0; i < 500; i++)); do [ -s server/port ] && break; sleep 0.02; done
port=$(cat server/port)
url=http://127.0.0.1:$port/store
export no_proxy='*' NO_PROXY='*'
measure "$tool" --batch -o out/cold -j "$jobs" --symbol-store "$url" --symbol-cache cache -p empty trp-five/*.trp
cold_s=$seconds
cold_requests=$(wc -l < server/log)
cold_distinct=$(sort -u server/log | wc -l)
cached=$(find cache -type f -name '*.dbg' | wc -l)
: > server/log
measure "$tool" --batch -o out/warm -j "$jobs" --symbol-store "$url" --symbol-cache cache -p empty trp-five/*.trp
warm_s=$seconds
warm_requests=$(wc -l < server/log)
for name in out/five/crash-*.txt; do
    cmp -s "$name" "out/cold/$(basename "$name")" && cmp -s "$name" "out/warm/$(basename "$name")" ||
        { echo "run_symbol_store_benchmarks: $(basename "$name") differs over HTTP" >&2; exit 1; }
done

# --- figures ------------------------------------------------------------------
one=$(printf '%s\n' "${one_s[@]}" | median)
five=$(printf '%s\n' "${five_s[@]}" | median)
one_mib=$(printf '%s\n' "${one_kib[@]}" | median | awk '{ printf "%.0f", $1 / 1024 }')
five_mib=$(printf '%s\n' "${five_kib[@]}" | median | awk '{ printf "%.0f", $1 / 1024 }')
budget_mib=$(awk -v s="$STORE_SYMBOL_FILES_BYTES" -v n="$jobs" -v k="$STORE_LARGEST_STACK_BYTES" -v m=$MiB \
    'BEGIN { printf "%.0f", (s + n * k) / m + 64 }')
ratio=$(awk -v a="$five" -v b="$one" 'BEGIN { printf "%.2f", a / b }')
echo "symbol store benchmark: $STORE_FILE_COUNT trap files, --batch -j $jobs, median of $runs rounds"
echo "  symbol files: $STORE_RELEASE_COUNT releases, $STORE_SYMBOL_COUNT symbols each," \
     "$(awk -v s="$STORE_SYMBOL_FILES_BYTES" -v m=$MiB 'BEGIN { printf "%.0f", s / m }') MiB in all"
echo "  load before: $load_before  after: $load_after"
printf '  %-44s %8.2f s %6s MiB\n' "one release, its directory (-p)" "$one" "$one_mib"
printf '  %-44s %8.2f s %6s MiB\n' "five releases, local store (--symbol-store)" "$five" "$five_mib"
echo "  five / one: $ratio (target <= 1.2)$(awk -v r="$ratio" 'BEGIN { if (r > 1.2) print "  MISSED" }')"
echo "  peak memory of five: $five_mib MiB (target <= $budget_mib MiB: symbol bytes + $jobs x largest stack + 64 MiB)" \
     "$(awk -v a="$five_mib" -v b="$budget_mib" 'BEGIN { if (a > b) print "  MISSED" }')"
printf '  %-44s %8.2f s  %d requests, %d distinct, %d files cached\n' "HTTP, cold cache" "$cold_s" \
    "$cold_requests" "$cold_distinct" "$cached"
printf '  %-44s %8.2f s  %d requests\n' "HTTP, warm cache" "$warm_s" "$warm_requests"
[ "$cold_requests" -eq "$cold_distinct" ] && [ "$cold_requests" -eq "$cached" ] ||
    { echo "  MISSED: a file was asked for more than once, or one asked for is not cached"; exit 1; }
[ "$warm_requests" -eq 0 ] || { echo "  MISSED: the warm cache made requests"; exit 1; }
echo "  every report as the single run's with its release's directory; no time-stamp warning"
