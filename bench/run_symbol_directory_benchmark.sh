#!/usr/bin/env bash
# A symbol directory crowded with unrelated files: what 20,000 files that are
# no symbol files add to a run, as the ratio of the run with the crowded
# directory to the same run with a directory that holds only the symbol
# files, both measured in the same rounds; and how often a run reads the
# directory (getdents64 calls, counted by strace when it is installed).
#
#   bench/run_symbol_directory_benchmark.sh [build directory]   (default: build-bench)
#
# Configures the build directory (RelWithDebInfo, benchmarks on) when it has
# no cache, builds what is missing and writes the inputs into
# bench/data/crowded/ when they are missing or older than their generator
# (about 200 MiB). Every measure runs RUNS times (9 unless set), the measures
# in turn, round after round, so that they share whatever else loads the
# machine; each figure is the median of its runs. BASELINE=<a qmxtrap> adds
# that tool's runs to the same rounds (and checks that both write the same
# reports), for a before-and-after in one run. The goal: the crowded run takes
# at most GOAL (1.2) times the plain one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
data=$root/bench/data/crowded
runs=${RUNS:-9}
goal=${GOAL:-1.2}
tool=$build/bin/qmxtrap
baseline=${BASELINE:-}
generator=$build/bench/make_bench_inputs

for program in awk sort cksum; do
    command -v "$program" > /dev/null || { echo "run_symbol_directory_benchmark: $program is needed" >&2; exit 1; }
done
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "run_symbol_directory_benchmark: BASELINE $baseline is no program" >&2
    exit 1
fi

# --- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON \
        -DQMXTRAP_TESTS=OFF > /dev/null
fi
cmake --build "$build" -j"${BUILD_JOBS:-8}" --target qmxtrap make_bench_inputs > /dev/null

# --- inputs -----------------------------------------------------------------
stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/crowded.env" ] || [ "$(cat "$data/inputs.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --crowded "$data"
    echo "$stamp" > "$data/inputs.stamp"
fi
# shellcheck source=/dev/null
. "$data/crowded.env"
out=$data/out
mkdir -p "$out"

# --- measuring --------------------------------------------------------------
tools=(after)
[ -n "$baseline" ] && tools+=(before)
tool_path() { if [ "$1" = after ]; then echo "$tool"; else echo "$baseline"; fi; }

run_once() {  # tool, directory: appends wall seconds to $out/<tool>_<directory>.wall
    local who=$1 directory=$2 start end status=0
    local report=$out/${who}_$directory.txt
    rm -f "$report"
    start=$(date +%s%N)
    "$(tool_path "$who")" -p "$data/syms-$directory" "$data/DIR100.TRP" "$report" > /dev/null || status=$?
    end=$(date +%s%N)
    # qmxtrap ends a complete run with status 4.
    if [ "$status" -ne 0 ] && [ "$status" -ne 4 ]; then
        echo "run_symbol_directory_benchmark: $who with syms-$directory ended with status $status" >&2
        exit 1
    fi
    awk -v n=$((end - start)) 'BEGIN { printf "%.4f\n", n / 1e9 }' >> "$out/${who}_$directory.wall"
}

median() { sort -g "$out/$1.wall" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "holds"; else echo "MISSED"; fi; }

# The inputs come from the page cache in every run, the first as well.
cat "$data"/DIR100.TRP "$data"/syms-50k/*.dbg > /dev/null
ls -f "$data/syms-crowded" > /dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for who in "${tools[@]}"; do
    for directory in some crowded; do run_once "$who" "$directory"; rm -f "$out/${who}_$directory.wall"; done
done
for ((round = 0; round < runs; ++round)); do
    for who in "${tools[@]}"; do
        for directory in some crowded; do run_once "$who" "$directory"; done
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The directory reads of one run: getdents64 calls, every thread's.
getdents() {  # tool, directory
    if ! command -v strace > /dev/null; then echo "-"; return; fi
    strace -f -qq -c -e trace=getdents64 -o "$out/strace.txt" \
        "$(tool_path "$1")" -p "$data/syms-$2" "$data/DIR100.TRP" "$out/strace-report.txt" > /dev/null || true
    awk '$NF == "getdents64" { print $4; found = 1 } END { if (!found) print 0 }' \
        "$out/strace.txt"
}

# --- the table --------------------------------------------------------------
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "qmxtrap symbol directory benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs"
echo "machine: $cpu, $(nproc) CPUs, $(uname -sr); load average $load_before before, $load_after after"
echo "build: $build ($(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt"))${baseline:+; before: $baseline}"
echo "input: DIR100.TRP, $SCALE_RECORDS records with $((DIR_STACK_BYTES / 1024)) KiB of stack; syms-some: 55 symbol" \
    "files of $SCALE_SMALL_SYMBOLS symbols, $MISSING_IN_SOME missing, $LOWER_CASE_IN_SOME in lower case;" \
    "syms-crowded: the same and $CROWD_FILES unrelated files"
echo
printf "%-46s %10s %12s\n" "run" "median s" "getdents64"
for who in "${tools[@]}"; do
    for directory in some crowded; do
        printf "%-46s %10s %12s\n" "$who: qmxtrap -p syms-$directory DIR100.TRP out" \
            "$(median "${who}_$directory")" "$(getdents "$who" "$directory")"
    done
done
echo
for who in "${tools[@]}"; do
    plain=$(median "${who}_some")
    crowded=$(median "${who}_crowded")
    echo "[$who] crowded directory: $crowded s against $plain s, $(calc "%.2f" "$crowded / $plain") times" \
        "(at most $goal): $(verdict "$crowded <= $goal * $plain")"
done
if [ -n "$baseline" ]; then
    for directory in some crowded; do
        if cmp -s "$out/after_$directory.txt" "$out/before_$directory.txt"; then same=identical; else same=DIFFER; fi
        echo "reports with syms-$directory, after and before: $same"
    done
fi
rm -f "$out"/*.txt
