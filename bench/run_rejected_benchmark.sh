#!/usr/bin/env bash
# What the check of the first record header and the default release cost,
# in one run over run_store_benchmarks.sh's inputs (bench/data/store/):
#
# - add -j 8 of the 10,000 batch-sized trap files into a new store against
#   --batch -j 8 over the same files (the ratio run_store_benchmarks.sh
#   reports), and add of 10,000 files of 4,000 random bytes (every one
#   refused and kept among the rejected files);
# - the upgrade of the store of 1,000,000 small traps (million.sqlite, made
#   from make_bench_inputs --store-export when missing) to the current
#   schema version, once;
# - over that store, new --release R (the release asked for, as before)
#   against new (the default release found first), and top --release R.
#
# Prints the medians of RUNS rounds (3 unless set; queries 5 times each):
# wall times, files per second, peak memory and the ratios.
#
# BASELINE names another build's qmxtrap (the one before these checks) whose
# add of the same files is timed in the same rounds, for the ratio.
#
#   bench/run_rejected_benchmark.sh [build directory]      (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/store
runs=${RUNS:-3}
jobs=${STORE_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs

# shellcheck source=bench/store_inputs.sh
. "$root/bench/store_inputs.sh"
prepare_store_inputs run_rejected_benchmark awk sort head split tail python3 /usr/bin/time

if [ ! -f "$data/million.sqlite" ]; then
    rm -f "$data/million.sqlite.new"
    "$tool" --store "$data/million.sqlite.new" import "$data/million.export" > /dev/null
    mv "$data/million.sqlite.new" "$data/million.sqlite"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ls -1 trp/*.trp > "$work/files"
mkdir "$work/junk"
for ((i = 0; i < BATCH_FILE_COUNT; i++)); do echo "$work/junk/$i.bin"; done > "$work/junk-files"
# 4,000 bytes each, all different: 40 MB of random bytes cut in pieces.
head -c $((BATCH_FILE_COUNT * 4000)) /dev/urandom | split -b 4000 -a 5 -d - "$work/junk/piece."
i=0
for piece in "$work"/junk/piece.*; do mv "$piece" "$work/junk/$i.bin"; i=$((i + 1)); done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err" || true
    # The last line: a command that ended with a status has a line before it.
    read -r seconds kib < <(tail -n 1 "$work/time")
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
batch_s=() batch_kib=() add_s=() add_kib=() junk_s=() junk_kib=() base_s=() base_kib=()
for ((round = 1; round <= runs; round++)); do
    rm -rf "$work/out-batch" "$work"/add.sqlite* "$work"/junk.sqlite*
    measure "$tool" --batch -j "$jobs" -p symbols -o "$work/out-batch" --files-from "$work/files"
    batch_s+=("$seconds"); batch_kib+=("$kib")
    measure "$tool" --store "$work/add.sqlite" add -j "$jobs" -p symbols --files-from "$work/files"
    add_s+=("$seconds"); add_kib+=("$kib")
    grep -q "^Stored $BATCH_FILE_COUNT traps" "$work/out" || { echo "the add stored other than all files" >&2; exit 1; }
    if [ -n "${BASELINE:-}" ]; then
        rm -f "$work"/base.sqlite*
        measure "$BASELINE" --store "$work/base.sqlite" add -j "$jobs" -p symbols --files-from "$work/files"
        base_s+=("$seconds"); base_kib+=("$kib")
    fi
    measure "$tool" --store "$work/junk.sqlite" add -j "$jobs" -p symbols --files-from "$work/junk-files"
    junk_s+=("$seconds"); junk_kib+=("$kib")
    rejected=$("$tool" --store "$work/junk.sqlite" rejected --json | grep -c '"id"')
    [ "$rejected" -eq "$BATCH_FILE_COUNT" ] || { echo "$rejected rejected files, not $BATCH_FILE_COUNT" >&2; exit 1; }
done
rm -rf "$work/out-batch" "$work"/add.sqlite* "$work"/junk.sqlite*

# The store of 1,000,000 traps as the version before made it (without the
# rejected files and the index of traps by release and received time), then
# upgraded once.
cp "$data/million.sqlite" "$work/million.sqlite"
python3 - "$work/million.sqlite" << 'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("DROP INDEX IF EXISTS traps_by_release_added")
db.execute("DROP TABLE IF EXISTS rejected_files")
db.execute("UPDATE store_version SET version = 4")
db.commit()
EOF
measure "$tool" --store "$work/million.sqlite" top --limit 1
upgrade_s=$seconds upgrade_kib=$kib
"$tool" --store "$work/million.sqlite" new > "$work/new"
release=$(awk 'NR == 1 { print $2 }' "$work/new")
new_s=() default_s=() top_s=()
for ((round = 1; round <= 5; round++)); do
    measure "$tool" --store "$work/million.sqlite" new --release "$release"
    new_s+=("$seconds")
    measure "$tool" --store "$work/million.sqlite" new
    default_s+=("$seconds")
    measure "$tool" --store "$work/million.sqlite" top --release "$release"
    top_s+=("$seconds")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

m() { printf '%s\n' "$@" | median; }
batch=$(m "${batch_s[@]}") add=$(m "${add_s[@]}") junk=$(m "${junk_s[@]}")
echo "rounds: $runs (queries: 5); load average before: $load_before, after: $load_after"
printf '%-44s %8s s %9s files/s %6s MiB peak\n' \
    "--batch -j $jobs, $BATCH_FILE_COUNT trap files" "$batch" \
    "$(awk -v s="$batch" -v n="$BATCH_FILE_COUNT" 'BEGIN { printf "%.0f", n / s }')" \
    "$(m "${batch_kib[@]}" | awk '{ printf "%.0f", $1 / 1024 }')"
printf '%-44s %8s s %9s files/s %6s MiB peak\n' "add -j $jobs, the same files" "$add" \
    "$(awk -v s="$add" -v n="$BATCH_FILE_COUNT" 'BEGIN { printf "%.0f", n / s }')" \
    "$(m "${add_kib[@]}" | awk '{ printf "%.0f", $1 / 1024 }')"
printf '%-44s %8s\n' "add / batch throughput" "$(awk -v a="$add" -v b="$batch" 'BEGIN { printf "%.2f", b / a }')"
if [ -n "${BASELINE:-}" ]; then
    base=$(m "${base_s[@]}")
    printf '%-44s %8s s %9s files/s %6s MiB peak\n' "add -j $jobs of BASELINE, the same files" "$base" \
        "$(awk -v s="$base" -v n="$BATCH_FILE_COUNT" 'BEGIN { printf "%.0f", n / s }')" \
        "$(m "${base_kib[@]}" | awk '{ printf "%.0f", $1 / 1024 }')"
    printf '%-44s %8s\n' "add / BASELINE's add throughput" "$(awk -v a="$add" -v b="$base" 'BEGIN { printf "%.2f", b / a }')"
fi
printf '%-44s %8s s %9s files/s %6s MiB peak\n' "add -j $jobs, $BATCH_FILE_COUNT random files (all rejected)" "$junk" \
    "$(awk -v s="$junk" -v n="$BATCH_FILE_COUNT" 'BEGIN { printf "%.0f", n / s }')" \
    "$(m "${junk_kib[@]}" | awk '{ printf "%.0f", $1 / 1024 }')"
printf '%-44s %8s s %6s MiB peak\n' "upgrade of 1,000,000 traps to the new version" "$upgrade_s" \
    "$(awk -v k="$upgrade_kib" 'BEGIN { printf "%.0f", k / 1024 }')"
new=$(m "${new_s[@]}") default=$(m "${default_s[@]}") top=$(m "${top_s[@]}")
printf '%-44s %8s s\n' "new --release $release, 1,000,000 traps" "$new"
printf '%-44s %8s s (default release: %s)\n' "new (the default release found)" "$default" "$release"
printf '%-44s %8s\n' "new / new --release" "$(awk -v a="$default" -v b="$new" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %8s s\n' "top --release $release" "$top"
