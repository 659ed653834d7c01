#!/usr/bin/env bash
# Symbol files at scale: a symbol directory crowded with unrelated files, full
# reports against symbol files of 50,000 and of 2,000,000 symbols, and peak
# memory, each against its baseline measured in the same run.
#
#   bench/run_symbol_benchmarks.sh [build directory]      (default: build)
#
# Builds what is missing and writes the inputs into bench/data/scale/ when
# they are missing or older than their generator (about 4.5 GiB; 6 GiB free
# needed; the reports written take 1.5 GiB more). Every measure runs RUNS times (5 unless set), the measures of a
# figure in turn, round after round, so that they share whatever else loads
# the machine; each figure is the median of its runs. BASELINE=<a qmxtrap>
# adds that tool's runs of the same measures to the same rounds (and checks
# that both write the same reports), for a before-and-after in one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data/scale
runs=${RUNS:-5}
tool=$build/bin/qmxtrap
baseline=${BASELINE:-}
generator=$build/bench/make_bench_inputs
MiB=1048576

for program in cat awk sort sed cksum /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_symbol_benchmarks: $program is needed" >&2; exit 1; }
done
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "run_symbol_benchmarks: BASELINE $baseline is no program" >&2
    exit 1
fi

# --- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
cmake --build "$build" -j"$(nproc)" --target qmxtrap make_bench_inputs > /dev/null

# --- inputs -----------------------------------------------------------------
stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/scale.env" ] || [ "$(cat "$data/inputs.stamp" 2> /dev/null)" != "$stamp" ]; then
    mkdir -p "$data"
    free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -lt $((6 * 1024 * 1024)) ]; then
        echo "run_symbol_benchmarks: less than 6 GiB free under $data" >&2
        exit 1
    fi
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --scale "$data"
    echo "$stamp" > "$data/inputs.stamp"
fi
# shellcheck source=/dev/null
. "$data/scale.env"
out=$data/out
mkdir -p "$out"

# --- measuring --------------------------------------------------------------
# A measure is a name, the file its command writes (or -) and the command;
# its runs append wall seconds to $out/<name>.wall and peak resident bytes to
# $out/<name>.peak. Before every run the file written is removed and what
# earlier runs wrote is flushed to disk, so that no run waits on another's
# writing.
declare -A command_of=()
declare -A written_by=()
measures=()
add_measure() {  # name, file written, command words...
    local name=$1
    written_by[$name]=$2
    shift 2
    command_of[$name]=$(printf '%q ' "$@")
    measures+=("$name")
    rm -f "$out/$name.wall" "$out/$name.peak"
}

run_once() {  # name
    local name=$1 timing start end status
    timing=$(mktemp)
    if [ "${written_by[$name]}" != - ]; then rm -f "${written_by[$name]}"; fi
    sync
    start=$(date +%s%N)
    status=0
    eval "/usr/bin/time -v -o \"$timing\" ${command_of[$name]}" > /dev/null || status=$?
    end=$(date +%s%N)
    # qmxtrap ends a complete run with status 4.
    if [ "$status" -ne 0 ] && [ "$status" -ne 4 ]; then
        echo "run_symbol_benchmarks: $name ended with status $status" >&2
        exit 1
    fi
    awk -v n=$((end - start)) 'BEGIN { printf "%.4f\n", n / 1e9 }' >> "$out/$name.wall"
    awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }' "$timing" >> "$out/$name.peak"
    rm -f "$timing"
}

# All measures once to warm up (and to write the reports the limits copy),
# then $runs rounds of all of them in turn.
run_rounds() {
    local name round
    for name in "${measures[@]}"; do run_once "$name"; rm -f "$out/$name.wall" "$out/$name.peak"; done
    for ((round = 0; round < runs; ++round)); do
        for name in "${measures[@]}"; do run_once "$name"; done
    done
}

median() { sort -g "$out/$1.wall" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() { sort -g "$out/$1.peak" | tail -1; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "holds"; else echo "MISSED"; fi; }
mib() { calc "%.0f" "$1 / $MiB"; }

# The tools measured: the built one ("after") and, with BASELINE, "before".
tools=(after)
[ -n "$baseline" ] && tools+=(before)
tool_path() { if [ "$1" = after ]; then echo "$tool"; else echo "$baseline"; fi; }

same_reports() {  # report names written by the two tools
    if [ -z "$baseline" ]; then echo "-"; return; fi
    if cmp -s "$out/$1" "$out/$2"; then echo "identical"; else echo "DIFFER"; fi
}

# The inputs come from the page cache in every run, the first as well.
cat "$data"/*.TRP "$data"/syms-50k/*.dbg "$data"/syms-2m/*.dbg > /dev/null
ls -f "$data/syms-crowded" > /dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- figure 1: a crowded symbol directory -------------------------------------
for who in "${tools[@]}"; do
    for records in 100 1000; do
        for directory in some crowded; do
            add_measure "dir${records}_${directory}_$who" "$out/dir${records}_${directory}_$who.txt" \
                "$(tool_path "$who")" -p "$data/syms-$directory" "$data/DIR$records.TRP" \
                "$out/dir${records}_${directory}_$who.txt"
        done
    done
done
run_rounds

# --- figures 2 and 3: full reports, the read+write limit, peak memory ---------
measures=()
for set in 50k 2m; do
    for who in "${tools[@]}"; do
        add_measure "full_${set}_$who" "$out/full_${set}_$who.txt" "$(tool_path "$who")" -p "$data/syms-$set" \
            "$data/FULL100.TRP" "$out/full_${set}_$who.txt"
    done
    add_measure "limit_$set" "$out/copy.txt" sh -c "cat '$data/FULL100.TRP' '$data/syms-$set'/*.dbg > /dev/null && \
cat '$out/full_${set}_after.txt' > '$out/copy.txt'"
done
run_rounds
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the table --------------------------------------------------------------
memory_kib=$(awk '/MemTotal/ { print $2 }' /proc/meminfo)
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "qmxtrap symbol benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), medians of $runs interleaved runs"
echo "machine: $cpu, $(nproc) CPUs, $(calc "%.1f" "$memory_kib / 1048576") GiB memory, $(uname -sr);" \
    "load average $load_before before, $load_after after"
echo "build: $build ($(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt"))${baseline:+; before: $baseline}"
echo "inputs: FULL100.TRP, $SCALE_RECORDS records x 54 module rows x $((SCALE_STACK_BYTES / 1024)) KiB of stack;" \
    "DIR100.TRP and DIR1000.TRP, $SCALE_RECORDS and $((10 * SCALE_RECORDS)) such records with" \
    "$((DIR_STACK_BYTES / 1024)) KiB of stack; 55 symbol files of $SCALE_SMALL_SYMBOLS symbols" \
    "($(mib "$SMALL_FILES_BYTES") MiB) and of $SCALE_LARGE_SYMBOLS ($(mib "$LARGE_FILES_BYTES") MiB);" \
    "syms-some: $MISSING_IN_SOME files missing, $LOWER_CASE_IN_SOME in lower case; syms-crowded: the same and" \
    "$CROWD_FILES unrelated files"
echo
printf "%-52s %10s %10s\n" "run" "median s" "peak MiB"
for who in "${tools[@]}"; do
    for records in 100 1000; do
        for directory in some crowded; do
            name="dir${records}_${directory}_$who"
            printf "%-52s %10s %10s\n" "$who: qmxtrap -p syms-$directory DIR$records.TRP out" "$(median "$name")" \
                "$(mib "$(peak "$name")")"
        done
    done
done
for set in 50k 2m; do
    for who in "${tools[@]}"; do
        printf "%-52s %10s %10s\n" "$who: qmxtrap -p syms-$set FULL100.TRP out" "$(median "full_${set}_$who")" \
            "$(mib "$(peak "full_${set}_$who")")"
    done
    printf "%-52s %10s %10s\n" "cat FULL100.TRP syms-$set/*.dbg; cat report > file" "$(median "limit_$set")" -
done
echo

for who in "${tools[@]}"; do
    echo "[$who]"
    for records in 100 1000; do
        plain=$(median "dir${records}_some_$who")
        crowded=$(median "dir${records}_crowded_$who")
        added=$(calc "%.1f" "($crowded / $plain - 1) * 100")
        echo "Figure 1, crowded directory, $records records: $crowded s against $plain s, ${added}% added" \
            "(at most 10%): $(verdict "$crowded <= 1.10 * $plain")"
    done
    for set in 50k 2m; do
        full=$(median "full_${set}_$who")
        limit=$(median "limit_$set")
        echo "Figure 2, full report, syms-$set: $full s against the read+write limit $limit s:" \
            "$(calc "%.2f" "$full / $limit") times (at most 2): $(verdict "$full <= 2 * $limit")"
    done
    large_limit=$((LARGE_LOADED_BYTES + SCALE_STACK_BYTES + 64 * MiB))
    large_peak=$(peak "full_2m_$who")
    echo "Figure 3, peak memory, syms-2m: $(mib "$large_peak") MiB against $(mib "$large_limit") MiB" \
        "(symbol bytes loaded $(mib "$LARGE_LOADED_BYTES") + largest stack + 64 MiB): $(verdict "$large_peak <= $large_limit")"
done
if [ -n "$baseline" ]; then
    echo
    for records in 100 1000; do
        for directory in some crowded; do
            echo "reports of DIR$records.TRP with syms-$directory, after and before:" \
                "$(same_reports "dir${records}_${directory}_after.txt" "dir${records}_${directory}_before.txt")"
        done
    done
    for set in 50k 2m; do
        echo "reports of FULL100.TRP with syms-$set, after and before:" \
            "$(same_reports "full_${set}_after.txt" "full_${set}_before.txt")"
    done
fi
rm -f "$out"/*.txt
