#!/usr/bin/env bash
# delete against add over the same traps, in one run: a store of 100,000
# traps, 90,000 small ones imported from make_bench_inputs --store-export
# (5,000 signatures, 10 releases, 365 days) and run_store_benchmarks.sh's
# 10,000 batch-sized trap files (one release) added with -p symbols -j 8;
# then delete of those 10,000 by id (one release of the store), and
# delete --before 2027-02-01 (the small traps dumped in January). Each round
# starts from a fresh copy of the imported store; prints the medians of RUNS
# rounds (3 unless set): wall times, traps per second and peak memory, and
# each delete against the time add takes for as many traps (target: at most
# that).
#
#   bench/run_delete_benchmark.sh [build directory]      (default: build)
#
# Its inputs are run_store_benchmarks.sh's, in bench/data/store/: made here
# the same way when missing; the export of the 90,000 small traps and their
# store are made beside them once (delete-90000.export, delete-90000.sqlite).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/store
runs=${RUNS:-3}
jobs=${STORE_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs
small=90000
before=2027-02-01

# shellcheck source=bench/store_inputs.sh
. "$root/bench/store_inputs.sh"
prepare_store_inputs run_delete_benchmark awk sort sha256sum /usr/bin/time

pristine=$data/delete-$small.sqlite
if [ ! -f "$pristine" ]; then
    "$generator" --store-export "$data/delete-$small.export" "$small"
    rm -f "$pristine.new"
    "$tool" --store "$pristine.new" import "$data/delete-$small.export" > /dev/null
    mv "$pristine.new" "$pristine"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ls -1 trp/*.trp > "$work/files"
sha256sum trp/*.trp | cut -c1-64 > "$work/ids"
mapfile -t ids < "$work/ids"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out"
    read -r seconds kib < "$work/time"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
add_s=() add_kib=() release_s=() release_kib=() before_s=() before_kib=()
for ((round = 1; round <= runs; round++)); do
    rm -f "$work"/store.sqlite*
    cp "$pristine" "$work/store.sqlite"
    measure "$tool" --store "$work/store.sqlite" add -j "$jobs" -p symbols --files-from "$work/files"
    add_s+=("$seconds"); add_kib+=("$kib")
    measure "$tool" --store "$work/store.sqlite" delete "${ids[@]}"
    grep -q "^Deleted ${#ids[@]} traps.$" "$work/out" ||
        { echo "run_delete_benchmark: delete said: $(cat "$work/out")" >&2; exit 1; }
    release_s+=("$seconds"); release_kib+=("$kib")
    measure "$tool" --store "$work/store.sqlite" delete --before "$before"
    before_traps=$(awk '/^Deleted/ { print $2 }' "$work/out")
    before_s+=("$seconds"); before_kib+=("$kib")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

add=$(printf '%s\n' "${add_s[@]}" | median)
release=$(printf '%s\n' "${release_s[@]}" | median)
before_wall=$(printf '%s\n' "${before_s[@]}" | median)
mib() { printf '%s\n' "$@" | median | awk '{ printf "%.0f", $1 / 1024 }'; }
# The time add takes for N traps, at its rate over the 10,000.
add_for() { awk -v a="$add" -v n="$1" -v total="${#ids[@]}" 'BEGIN { printf "%.2f", a * n / total }'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "not met" }'; }

echo "delete against add: a store of $((small + ${#ids[@]})) traps ($small small ones imported, ${#ids[@]} trap files" \
    "of $BATCH_RECORD_COUNT records added with $BATCH_SYMBOL_FILE_COUNT symbol files)"
echo "Machine: $(nproc) CPUs; load average before $load_before, after $load_after; medians of $runs rounds"
echo
printf '| run | traps | wall s | traps/s | peak MiB | add for as many traps, s | target |\n'
printf '|---|---:|---:|---:|---:|---:|---|\n'
printf '| add -j %s | %s | %.2f | %.0f | %s | | |\n' "$jobs" "${#ids[@]}" "$add" \
    "$(awk -v n="${#ids[@]}" -v s="$add" 'BEGIN { print n / s }')" "$(mib "${add_kib[@]}")"
printf '| delete of those traps (one release) | %s | %.2f | %.0f | %s | %s | %s |\n' "${#ids[@]}" "$release" \
    "$(awk -v n="${#ids[@]}" -v s="$release" 'BEGIN { print n / s }')" "$(mib "${release_kib[@]}")" \
    "$(add_for "${#ids[@]}")" "$(verdict "$release" "$(add_for "${#ids[@]}")")"
printf '| delete --before %s | %s | %.2f | %.0f | %s | %s | %s |\n' "$before" "$before_traps" "$before_wall" \
    "$(awk -v n="$before_traps" -v s="$before_wall" 'BEGIN { print n / s }')" "$(mib "${before_kib[@]}")" \
    "$(add_for "$before_traps")" "$(verdict "$before_wall" "$(add_for "$before_traps")")"
