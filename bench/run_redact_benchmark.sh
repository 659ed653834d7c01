#!/usr/bin/env bash
# The throughput of --batch --redact against --batch's, in one run, over the
# add benchmark's 10,000 trap files (make_bench_inputs --store-add, about
# 64 KiB each) with the same -j (N = STORE_JOBS, 8 unless set):
#   batch    qmxtrap --batch -j N -o OUT -p symbols FILES...
#   redact   qmxtrap --batch --redact -j N -o OUT -p symbols FILES...
# the two in turn, RUNS rounds (3 unless set), medians. Prints files per
# second of each and their ratio (target: redact >= 0.8 x batch).
#
#   bench/run_redact_benchmark.sh [build directory]      (default: build)
#
# Writes its inputs into bench/data/redact/ (about 640 MiB) when they are
# missing or older than their generator, and removes them at the end unless
# KEEP_DATA is set; the outputs of each round are removed after it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/redact
runs=${RUNS:-3}
jobs=${STORE_JOBS:-8}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs

for program in awk sort /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_redact_benchmark: $program is needed" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

stamp="$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)"
if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/redact.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --store-add "$data" > /dev/null
    echo "$stamp" > "$data/redact.stamp"
fi
# shellcheck source=/dev/null
. "$data/batch.env"
cd "$data"
find trp -name '*.trp' | sort > all.list
out=$data/out

timing=$(mktemp)
cleanup() {
    rm -f "$timing"
    rm -rf "$out"
    if [ -z "${KEEP_DATA:-}" ]; then rm -rf "$data"; fi
}
trap cleanup EXIT
measure() {
    rm -rf "$out"
    sync
    /usr/bin/time -f "%e" -o "$timing" "$@" > /dev/null 2>&1 || true
    read -r seconds < "$timing"
    rm -rf "$out"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

batch_times=()
redact_times=()
for ((round = 1; round <= runs; round++)); do
    measure "$tool" --batch -j "$jobs" -o "$out" -p symbols --files-from all.list
    batch_times+=("$seconds")
    measure "$tool" --batch --redact -j "$jobs" -o "$out" -p symbols --files-from all.list
    redact_times+=("$seconds")
done
# One more redacting batch, kept, to check what it wrote: every file, and
# for the first CHECKED (200) files the brief summaries (with --scan) and the
# JSON reports but for the stack's bytes, the originals' and the redacted
# files' alike, each read under the same relative name.
"$tool" --batch --redact -j "$jobs" -o "$out/red/trp" -p symbols --files-from all.list > /dev/null 2>&1 || true
written=$(find "$out/red/trp" -name '*.trp' | wc -l)
[ "$written" = "$BATCH_FILE_COUNT" ] || { echo "run_redact_benchmark: $written redacted files, not $BATCH_FILE_COUNT" >&2; exit 1; }
zeroed=$(find "$out/red/trp" -name '*.out' -exec cat {} + | awk '{ z += $1; w += $3 } END { print z " of " w }')
head -n "${CHECKED:-200}" all.list > "$out/checked.list"
"$tool" --batch --brief --scan --json -j "$jobs" -o "$out/a" -p "$data/symbols" --files-from "$out/checked.list" \
    > /dev/null 2>&1 || true
(cd "$out/red" && "$tool" --batch --brief --scan --json -j "$jobs" -o "$out/b" -p "$data/symbols" \
    --files-from "$out/checked.list" > /dev/null 2>&1) || true
differing=0
for summary in "$out"/a/*.out; do
    cmp -s "$summary" "$out/b/$(basename "$summary")" || differing=$((differing + 1))
done
if command -v python3 > /dev/null; then
    differing=$((differing + $(python3 - "$out/a" "$out/b" << 'PYTHON'
import json, pathlib, sys
def facts(path):
    document = json.loads(path.read_text())
    for record in document["records"]:
        if isinstance(record.get("stack"), dict):
            record["stack"].pop("hex", None)
    return document
a, b = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
print(sum(facts(p) != facts(b / p.name) for p in sorted(a.glob("*.json"))))
PYTHON
)))
fi
checked=$(find "$out/a" -name '*.out' | wc -l)
rm -rf "$out"
[ "$differing" = 0 ] || { echo "run_redact_benchmark: $differing outputs of the redacted files differ" >&2; exit 1; }

batch=$(printf '%s\n' "${batch_times[@]}" | median)
redact=$(printf '%s\n' "${redact_times[@]}" | median)
echo "Redact benchmark: $BATCH_FILE_COUNT trap files ($((BATCH_TRAP_BYTES / 1048576)) MiB), -j $jobs, medians of $runs rounds"
printf '  batch            %8.2f s  %8.0f files/s\n' "$batch" "$(awk -v n="$BATCH_FILE_COUNT" -v s="$batch" 'BEGIN { print n / s }')"
printf '  batch --redact   %8.2f s  %8.0f files/s\n' "$redact" "$(awk -v n="$BATCH_FILE_COUNT" -v s="$redact" 'BEGIN { print n / s }')"
printf '  ratio (redact / batch throughput) %.2f (target >= 0.8)\n' "$(awk -v a="$batch" -v b="$redact" 'BEGIN { print a / b }')"
echo "  stack words zeroed: $zeroed"
echo "  brief (--scan) and JSON report but the stack's bytes the same for the $checked files checked"
