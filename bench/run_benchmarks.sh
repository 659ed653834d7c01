#!/usr/bin/env bash
# Runs the built qmxtrap on large generated inputs and prints wall time,
# throughput and peak memory, with xxd and cat measured in the same run as
# references.
#
#   bench/run_benchmarks.sh [build directory]      (default: build)
#
# Builds what is missing, writes the inputs into bench/data/ when they are
# missing or older than their generator, and takes the best of RUNS runs of
# every measure (RUNS=3 unless set). Needs about 3 GiB of disk in bench/data/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data
runs=${RUNS:-3}
tool=$build/src/driver/qmxtrap
generator=$build/bench/make_bench_inputs
resolution_bench=$build/bench/resolution_bench
MiB=1048576

for program in xxd cat awk /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_benchmarks: $program is needed" >&2; exit 1; }
done

# --- build ------------------------------------------------------------------
# The benchmarks are built only with QMXTRAP_BENCHMARKS; a new build directory
# is a RelWithDebInfo one.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
targets=(qmxtrap make_bench_inputs)
has_resolution_bench=false
if grep -q 'resolution_bench' "$root/bench/CMakeLists.txt"; then
    targets+=(resolution_bench)
    has_resolution_bench=true
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" > /dev/null

# --- inputs -----------------------------------------------------------------
# The inputs are made again when the sources that decide their bytes change.
stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/inputs.env" ] || [ "$(cat "$data/inputs.stamp" 2> /dev/null)" != "$stamp" ]; then
    mkdir -p "$data"
    free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -lt $((4 * 1024 * 1024)) ]; then
        echo "run_benchmarks: less than 4 GiB free under $data" >&2
        exit 1
    fi
    rm -f "$data/inputs.env" "$data/inputs.stamp"
    "$generator" "$data"
    echo "$stamp" > "$data/inputs.stamp"
fi
# shellcheck source=/dev/null
. "$data/inputs.env"
mkdir -p "$data/out"

# --- measuring --------------------------------------------------------------
# measure <stdout file> <file written, or -> <command...>: the best wall time
# of $runs runs in seconds (in $wall) and the largest peak resident size in
# bytes (in $peak). The file written is removed before every run.
measure() {
    local sink=$1 written=$2
    shift 2
    local best="" largest=0 run start end seconds rss status
    local timing
    timing=$(mktemp)
    for ((run = 0; run < runs; ++run)); do
        if [ "$written" != - ]; then rm -f "$written"; fi
        sync
        start=$(date +%s%N)
        status=0
        /usr/bin/time -v -o "$timing" "$@" > "$sink" || status=$?
        end=$(date +%s%N)
        # qmxtrap ends a complete run with status 4.
        if [ "$status" -ne 0 ] && [ "$status" -ne 4 ]; then
            echo "run_benchmarks: $* ended with status $status" >&2
            exit 1
        fi
        seconds=$(awk -v n=$((end - start)) 'BEGIN { printf "%.4f", n / 1e9 }')
        rss=$(awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }' "$timing")
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
        if [ "$rss" -gt "$largest" ]; then largest=$rss; fi
    done
    rm -f "$timing"
    wall=$best
    peak=$largest
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "holds"; else echo "MISSED"; fi; }

row() {  # label, input bytes, wall, peak, limit bytes or "-"
    local limit="-"
    [ "$5" != "-" ] && limit=$(calc "%.0f" "$5 / $MiB")
    printf "%-44s %9s %8s %9s %9s %9s\n" "$1" "$(calc "%.1f" "$2 / $MiB")" "$3" \
        "$(calc "%.1f" "$2 / $MiB / $3")" "$(calc "%.0f" "$4 / $MiB")" "$limit"
}

# The inputs come from the page cache in every run, the first as well.
cat "$data"/*.TRP "$data"/stack.bin "$data"/symbols/*.dbg > /dev/null

symbols=$data/symbols
memory_slack=$((64 * MiB))
stack_limit=$((STACK_SYMBOLS_LOADED_BYTES + STACK_LARGEST_STACK_BYTES + memory_slack))
bench_limit=$((BENCH_SYMBOLS_LOADED_BYTES + BENCH_LARGEST_STACK_BYTES + memory_slack))
modules_limit=$((MODULES_SYMBOLS_LOADED_BYTES + MODULES_LARGEST_STACK_BYTES + memory_slack))

measure /dev/null - xxd "$data/stack.bin"
xxd_wall=$wall xxd_peak=$peak
measure /dev/null - "$tool" -p "$symbols" "$data/STACK.TRP"
stack_wall=$wall stack_peak=$peak

measure "$data/out/stdout.txt" "$data/out/STACK.txt" "$tool" -p "$symbols" "$data/STACK.TRP" "$data/out/STACK.txt"
stack_file_wall=$wall stack_file_peak=$peak
rm -f "$data/out/STACK.txt"

measure "$data/out/stdout.txt" "$data/out/BENCH.txt" "$tool" -p "$symbols" "$data/BENCH.TRP" "$data/out/BENCH.txt"
bench_wall=$wall bench_peak=$peak
report_bytes=$(stat -c %s "$data/out/BENCH.txt")
measure /dev/null - cat "$data/out/BENCH.txt"
cat_wall=$wall cat_peak=$peak
measure /dev/null - "$tool" -p "$symbols" "$data/BENCH.TRP"
bench_null_wall=$wall bench_null_peak=$peak

measure /dev/null - "$tool" -p "$symbols" "$data/MODULES1.TRP"
first_wall=$wall first_peak=$peak
measure /dev/null - "$tool" -p "$symbols" "$data/MODULES.TRP"
modules_wall=$wall modules_peak=$peak
measure /dev/null - cat "$symbols"/*.dbg
symbols_pass_wall=$wall

# --- the table --------------------------------------------------------------
memory_kib=$(awk '/MemTotal/ { print $2 }' /proc/meminfo)
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "qmxtrap benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), best of $runs runs"
echo "machine: $cpu, $(nproc) CPUs, $(calc "%.1f" "$memory_kib / 1048576") GiB memory, $(uname -sr)"
echo "build: $build ($(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt"))"
echo "inputs: $RECORD_COUNT records x $FRAME_COUNT frames x $((BENCH_LARGEST_STACK_BYTES / 1024)) KiB of stack," \
    "54 module rows, $SYMBOL_FILE_COUNT symbol files x $SYMBOL_COUNT symbols" \
    "($(calc "%.0f" "$SYMBOL_FILES_BYTES / $MiB") MiB)"
echo
printf "%-44s %9s %8s %9s %9s %9s\n" "run" "in MiB" "wall s" "MiB/s" "peak MiB" "limit MiB"
row "xxd stack.bin > /dev/null" "$STACK_LARGEST_STACK_BYTES" "$xxd_wall" "$xxd_peak" -
row "qmxtrap STACK.TRP > /dev/null" "$STACK_TRP_BYTES" "$stack_wall" "$stack_peak" "$stack_limit"
row "qmxtrap STACK.TRP STACK.txt" "$STACK_TRP_BYTES" "$stack_file_wall" "$stack_file_peak" "$stack_limit"
row "qmxtrap BENCH.TRP BENCH.txt" "$BENCH_TRP_BYTES" "$bench_wall" "$bench_peak" "$bench_limit"
row "qmxtrap BENCH.TRP > /dev/null" "$BENCH_TRP_BYTES" "$bench_null_wall" "$bench_null_peak" "$bench_limit"
row "cat BENCH.txt > /dev/null (the report)" "$report_bytes" "$cat_wall" "$cat_peak" -
row "qmxtrap MODULES1.TRP > /dev/null" "$MODULES1_TRP_BYTES" "$first_wall" "$first_peak" "$modules_limit"
row "qmxtrap MODULES.TRP > /dev/null" "$MODULES_TRP_BYTES" "$modules_wall" "$modules_peak" "$modules_limit"
row "cat symbols/*.dbg > /dev/null" "$SYMBOL_FILES_BYTES" "$symbols_pass_wall" 0 -
echo
echo "limit MiB: symbol files loaded + largest stack dump + 64 MiB (a module row that shares its"
echo "file with another still loads its own copy). Report of BENCH.TRP: $(calc "%.1f" "$report_bytes / $MiB") MiB."

echo
stack_ratio=$(calc "%.1f" "$xxd_wall / $stack_wall")
echo "Target 1, stack dump: 256 MiB of stack in $stack_wall s ($(calc "%.0f" "$STACK_LARGEST_STACK_BYTES / $MiB / $stack_wall") MiB/s)," \
    "xxd $xxd_wall s: ${stack_ratio}x faster than xxd (at least 10): $(verdict "$stack_ratio >= 10")"

if $has_resolution_bench && [ -x "$resolution_bench" ]; then
    echo "Targets 2 and 3, resolution_bench (ns per address; per relocation again of one slot):"
    csv=$(mktemp)
    "$resolution_bench" --benchmark_format=csv 2> /dev/null > "$csv"
    # ns per address (per relocation where there are no items), small and large file.
    awk -F, '
        /^"?BM_/ {
            gsub(/"/, "", $1)
            split($1, part, "/")
            unit = $5; scale = (unit == "ns") ? 1 : (unit == "us") ? 1e3 : (unit == "ms") ? 1e6 : 1e9
            per = ($7 != "") ? 1e9 / $7 : $3 * scale
            value[part[1], part[2]] = per
            if (!(part[1] in seen)) { seen[part[1]] = 1; order[++n] = part[1] }
            sizes[part[1]] = sizes[part[1]] " " part[2]
        }
        END {
            for (i = 1; i <= n; ++i) {
                name = order[i]; split(substr(sizes[name], 2), s, " ")
                small = s[1]; large = s[2]
                ratio = value[name, large] / value[name, small]
                bound = log(large) / log(small)
                printf "  %-20s %8.1f ns at %d symbols, %8.1f ns at %d: x%.2f (log bound x%.2f): %s\n",
                    name, value[name, small], small, value[name, large], large, ratio, bound,
                    (ratio <= bound) ? "holds" : "MISSED"
            }
        }' "$csv"
    rm -f "$csv"
else
    echo "Target 2, address resolution: no resolution_bench in this build"
fi

per_record=$(calc "%.3f" "($modules_wall - $first_wall) / ($MODULES_RECORD_COUNT - 1) * 1000")
pass_ms=$(calc "%.1f" "$symbols_pass_wall * 1000")
echo "Target 3, relocation: MODULES.TRP, $MODULES_RECORD_COUNT records of 54 module entries each (every one" \
    "relocated again), costs ${per_record} ms per record after the first, which loads the symbol files" \
    "(MODULES1.TRP: ${first_wall} s); one pass over the symbol bytes (cat) takes ${pass_ms} ms:" \
    "$(calc "%.4f" "$per_record / $pass_ms") of a pass per record: $(verdict "$per_record < $pass_ms / 10")"

memory_ok="$stack_peak < $stack_limit && $stack_file_peak < $stack_limit && $bench_peak < $bench_limit &&"
memory_ok+=" $bench_null_peak < $bench_limit && $first_peak < $modules_limit && $modules_peak < $modules_limit"
echo "Target 4, peak memory: STACK.TRP $(calc "%.0f" "$stack_peak / $MiB") of $(calc "%.0f" "$stack_limit / $MiB") MiB," \
    "BENCH.TRP $(calc "%.0f" "$bench_peak / $MiB") of $(calc "%.0f" "$bench_limit / $MiB") MiB," \
    "MODULES.TRP $(calc "%.0f" "$modules_peak / $MiB") of $(calc "%.0f" "$modules_limit / $MiB") MiB: $(verdict "$memory_ok")"

report_ratio=$(calc "%.2f" "$bench_wall / $cat_wall")
echo "Target 5, full report: qmxtrap BENCH.TRP $bench_wall s, cat of its $(calc "%.0f" "$report_bytes / $MiB") MiB report" \
    "$cat_wall s: ratio ${report_ratio} (aim: at most 5): $(verdict "$report_ratio <= 5")"
beyond_loading=$(calc "%.4f" "$bench_wall - $first_wall")
echo "  of which loading the $(calc "%.0f" "$BENCH_SYMBOLS_LOADED_BYTES / $MiB") MiB of symbol files (MODULES1.TRP) takes $first_wall s;" \
    "the rest, $beyond_loading s, is $(calc "%.2f" "$beyond_loading / $cat_wall") times the cat"
rm -f "$data/out/BENCH.txt" "$data/out/stdout.txt"
