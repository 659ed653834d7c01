#!/usr/bin/env bash
# Runs the built qmxtrap on large generated inputs and prints wall time,
# throughput and peak memory, with xxd and cat measured in the same run as
# references, the JSON report against the text report alone, and, given a
# baseline executable, the text report against that baseline.
#
#   bench/run_benchmarks.sh [build directory]      (default: build)
#   BASELINE=/path/to/old/qmxtrap bench/run_benchmarks.sh
#
# Builds what is missing, writes the inputs into bench/data/ when they are
# missing or older than their generator, and takes the best of RUNS runs of
# every measure (RUNS=3 unless set); two commands compared are run in turn,
# A B A B ..., and their ratio is the median of the ratios of each pair.
# Needs about 5 GiB of disk in bench/data/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data
runs=${RUNS:-3}
tool=$build/bin/qmxtrap
baseline=${BASELINE:-}
generator=$build/bench/make_bench_inputs
resolution_bench=$build/bench/resolution_bench
json_writer_bench=$build/bench/json_writer_bench
MiB=1048576

for program in xxd cat awk sort /usr/bin/time; do
    command -v "$program" > /dev/null || { echo "run_benchmarks: $program is needed" >&2; exit 1; }
done
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "run_benchmarks: BASELINE $baseline is no executable" >&2
    exit 1
fi

# --- build ------------------------------------------------------------------
# The benchmarks are built only with QMXTRAP_BENCHMARKS; a new build directory
# is a RelWithDebInfo one.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
targets=(qmxtrap make_bench_inputs)
for optional in resolution_bench json_writer_bench; do
    if grep -q "add_executable($optional" "$root/bench/CMakeLists.txt"; then targets+=("$optional"); fi
done
cmake --build "$build" -j"${JOBS:-6}" --target "${targets[@]}" > /dev/null

# --- inputs -----------------------------------------------------------------
# The inputs are made again when the sources that decide their bytes change.
stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/inputs.env" ] || [ "$(cat "$data/inputs.stamp" 2> /dev/null)" != "$stamp" ]; then
    mkdir -p "$data"
    free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -lt $((5 * 1024 * 1024)) ]; then
        echo "run_benchmarks: less than 5 GiB free under $data" >&2
        exit 1
    fi
    rm -f "$data/inputs.env" "$data/inputs.stamp"
    "$generator" "$data"
    echo "$stamp" > "$data/inputs.stamp"
fi
# shellcheck source=/dev/null
. "$data/inputs.env"
out=$data/out
mkdir -p "$out"

# --- measuring --------------------------------------------------------------
# One run of a command: its wall time in seconds (in $seconds) and its peak
# resident size in bytes (in $rss). The files it writes are removed first.
# qmxtrap ends a complete run with status 4.
timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
run_once() {
    local sink=$1
    shift
    rm -f "$out"/run.*
    sync
    local start end status=0
    start=$(date +%s%N)
    /usr/bin/time -v -o "$timing" "$@" > "$sink" || status=$?
    end=$(date +%s%N)
    if [ "$status" -ne 0 ] && [ "$status" -ne 4 ]; then
        echo "run_benchmarks: $* ended with status $status" >&2
        exit 1
    fi
    seconds=$(awk -v n=$((end - start)) 'BEGIN { printf "%.4f", n / 1e9 }')
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }' "$timing")
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# measure <stdout file> <command...>: the best wall time of $runs runs (in
# $wall) and the largest peak (in $peak).
measure() {
    local sink=$1
    shift
    local best="" largest=0
    for ((run = 0; run < runs; ++run)); do
        run_once "$sink" "$@"
        if [ -z "$best" ] || smaller "$seconds" "$best"; then best=$seconds; fi
        if [ "$rss" -gt "$largest" ]; then largest=$rss; fi
    done
    wall=$best
    peak=$largest
}

# compare <command A> <command B> (each one string, run by bash, its standard
# output to /dev/null): A and B in turn $runs times. The best walls in $wall_a
# and $wall_b, the peaks in $peak_a and $peak_b, the median of the pairs'
# ratios A/B in $ratio.
compare() {
    local a=$1 b=$2 ratios=()
    wall_a="" wall_b="" peak_a=0 peak_b=0
    for ((run = 0; run < runs; ++run)); do
        run_once /dev/null bash -c "$a"
        local sa=$seconds
        if [ -z "$wall_a" ] || smaller "$sa" "$wall_a"; then wall_a=$sa; fi
        if [ "$rss" -gt "$peak_a" ]; then peak_a=$rss; fi
        run_once /dev/null bash -c "$b"
        if [ -z "$wall_b" ] || smaller "$seconds" "$wall_b"; then wall_b=$seconds; fi
        if [ "$rss" -gt "$peak_b" ]; then peak_b=$rss; fi
        ratios+=("$(awk -v a="$sa" -v b="$seconds" 'BEGIN { printf "%.4f", a / b }')")
    done
    ratio=$(printf "%s\n" "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "holds"; else echo "MISSED"; fi; }

row() {  # label, input bytes, wall, peak, limit bytes or "-"
    local limit="-"
    [ "$5" != "-" ] && limit=$(calc "%.0f" "$5 / $MiB")
    printf "%-50s %9s %8s %9s %9s %9s\n" "$1" "$(calc "%.1f" "$2 / $MiB")" "$3" \
        "$(calc "%.1f" "$2 / $MiB / $3")" "$(calc "%.0f" "$4 / $MiB")" "$limit"
}

# The inputs come from the page cache in every run, the first as well.
cat "$data"/*.TRP "$data"/stack.bin "$data"/symbols/*.dbg > /dev/null

symbols=$data/symbols
memory_slack=$((64 * MiB))
# The stack words are written in pieces, never held whole: a run's memory is
# the symbol files it loads and the slack.
stack_limit=$((STACK_SYMBOLS_LOADED_BYTES + memory_slack))
bench_limit=$((BENCH_SYMBOLS_LOADED_BYTES + BENCH_LARGEST_STACK_BYTES + memory_slack))
modules_limit=$((MODULES_SYMBOLS_LOADED_BYTES + MODULES_LARGEST_STACK_BYTES + memory_slack))

measure /dev/null xxd "$data/stack.bin"
xxd_wall=$wall xxd_peak=$peak
measure /dev/null "$tool" -p "$symbols" "$data/STACK.TRP"
stack_wall=$wall stack_peak=$peak
measure "$out/stdout.txt" "$tool" -p "$symbols" "$data/STACK.TRP" "$out/run.STACK.txt"
stack_file_wall=$wall stack_file_peak=$peak

measure "$out/stdout.txt" "$tool" -p "$symbols" "$data/BENCH.TRP" "$out/run.BENCH.txt"
bench_wall=$wall bench_peak=$peak
# The report, kept for cat to read and write.
"$tool" -p "$symbols" "$data/BENCH.TRP" "$out/BENCH.txt" > /dev/null || true
report_bytes=$(stat -c %s "$out/BENCH.txt")
measure /dev/null cat "$out/BENCH.txt"
cat_wall=$wall cat_peak=$peak
measure /dev/null "$tool" -p "$symbols" "$data/BENCH.TRP"
bench_null_wall=$wall bench_null_peak=$peak

measure /dev/null "$tool" -p "$symbols" "$data/MODULES1.TRP"
first_wall=$wall first_peak=$peak
measure /dev/null "$tool" -p "$symbols" "$data/MODULES.TRP"
modules_wall=$wall modules_peak=$peak
measure /dev/null cat "$symbols"/*.dbg
symbols_pass_wall=$wall

# The read and write limit of the full report: reading the trap file and the
# symbol files, then writing the report to a file.
measure /dev/null cat "$data/BENCH.TRP" "$symbols"/*.dbg
read_wall=$wall
measure /dev/null bash -c "cat '$out/BENCH.txt' > '$out/run.copy.txt'"
write_wall=$wall

# The JSON report beside the text report, against the text report alone.
compare "'$tool' --json '$out/run.STACK64.json' -p '$symbols' '$data/STACK64.TRP' '$out/run.STACK64.txt'" \
    "'$tool' -p '$symbols' '$data/STACK64.TRP' '$out/run.STACK64.txt'"
stack64_json_wall=$wall_a stack64_text_wall=$wall_b stack64_json_peak=$peak_a stack64_text_peak=$peak_b
stack64_ratio=$ratio
compare "'$tool' --json '$out/run.BENCH.json' -p '$symbols' '$data/BENCH.TRP' '$out/run.BENCH.txt'" \
    "'$tool' -p '$symbols' '$data/BENCH.TRP' '$out/run.BENCH.txt'"
bench_json_wall=$wall_a bench_text_wall=$wall_b bench_json_peak=$peak_a bench_ratio=$ratio
"$tool" --json "$out/BENCH.json" -p "$symbols" "$data/BENCH.TRP" /dev/null > /dev/null || true
json_bytes=$(stat -c %s "$out/BENCH.json")
rm -f "$out/BENCH.json"

# The text report against the baseline's, on the same inputs.
baseline_rows=()
if [ -n "$baseline" ]; then
    for case in "STACK.TRP > /dev/null|STACK.TRP|" "STACK.TRP STACK.txt|STACK.TRP|$out/run.STACK.txt" \
        "BENCH.TRP BENCH.txt|BENCH.TRP|$out/run.BENCH.txt" "BENCH.TRP > /dev/null|BENCH.TRP|" \
        "MODULES.TRP > /dev/null|MODULES.TRP|"; do
        IFS='|' read -r label input report <<< "$case"
        compare "'$baseline' -p '$symbols' '$data/$input' $report" "'$tool' -p '$symbols' '$data/$input' $report"
        baseline_rows+=("$(printf "%-28s old %8s s  new %8s s  old/new %6.3f  (peak old %5.0f MiB, new %5.0f MiB)" \
            "$label" "$wall_a" "$wall_b" "$ratio" "$(calc "%.0f" "$peak_a / $MiB")" "$(calc "%.0f" "$peak_b / $MiB")")")
        baseline_ratios+=("$ratio")
    done
fi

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
printf "%-50s %9s %8s %9s %9s %9s\n" "run" "in MiB" "wall s" "MiB/s" "peak MiB" "limit MiB"
row "xxd stack.bin > /dev/null" "$STACK_LARGEST_STACK_BYTES" "$xxd_wall" "$xxd_peak" -
row "qmxtrap STACK.TRP > /dev/null" "$STACK_TRP_BYTES" "$stack_wall" "$stack_peak" "$stack_limit"
row "qmxtrap STACK.TRP STACK.txt" "$STACK_TRP_BYTES" "$stack_file_wall" "$stack_file_peak" "$stack_limit"
row "qmxtrap STACK64.TRP STACK64.txt" "$STACK64_TRP_BYTES" "$stack64_text_wall" "$stack64_text_peak" -
row "qmxtrap --json STACK64.json STACK64.TRP STACK64.txt" "$STACK64_TRP_BYTES" "$stack64_json_wall" "$stack64_json_peak" -
row "qmxtrap BENCH.TRP BENCH.txt" "$BENCH_TRP_BYTES" "$bench_wall" "$bench_peak" "$bench_limit"
row "qmxtrap BENCH.TRP > /dev/null" "$BENCH_TRP_BYTES" "$bench_null_wall" "$bench_null_peak" "$bench_limit"
row "qmxtrap --json BENCH.json BENCH.TRP BENCH.txt" "$BENCH_TRP_BYTES" "$bench_json_wall" "$bench_json_peak" "$bench_limit"
row "cat BENCH.txt > /dev/null (the report)" "$report_bytes" "$cat_wall" "$cat_peak" -
row "cat BENCH.txt > copy.txt" "$report_bytes" "$write_wall" 0 -
row "cat BENCH.TRP symbols/*.dbg > /dev/null" "$((BENCH_TRP_BYTES + SYMBOL_FILES_BYTES))" "$read_wall" 0 -
row "qmxtrap MODULES1.TRP > /dev/null" "$MODULES1_TRP_BYTES" "$first_wall" "$first_peak" "$modules_limit"
row "qmxtrap MODULES.TRP > /dev/null" "$MODULES_TRP_BYTES" "$modules_wall" "$modules_peak" "$modules_limit"
row "cat symbols/*.dbg > /dev/null" "$SYMBOL_FILES_BYTES" "$symbols_pass_wall" 0 -
echo
echo "limit MiB: symbol files loaded + largest stack dump held + 64 MiB (a module row that shares its"
echo "file with another still loads its own copy). Report of BENCH.TRP: $(calc "%.1f" "$report_bytes / $MiB") MiB;" \
    "its JSON report: $(calc "%.1f" "$json_bytes / $MiB") MiB."

echo
stack_ratio=$(calc "%.1f" "$xxd_wall / $stack_wall")
echo "Target 1, stack dump: 256 MiB of stack in $stack_wall s ($(calc "%.0f" "$STACK_LARGEST_STACK_BYTES / $MiB / $stack_wall") MiB/s)," \
    "xxd $xxd_wall s: ${stack_ratio}x faster than xxd (at least 10): $(verdict "$stack_ratio >= 10")"

if [ -x "$resolution_bench" ]; then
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
memory_ok+=" $bench_null_peak < $bench_limit && $bench_json_peak < $bench_limit && $first_peak < $modules_limit"
memory_ok+=" && $modules_peak < $modules_limit"
echo "Target 4, peak memory: STACK.TRP $(calc "%.0f" "$stack_peak / $MiB") of $(calc "%.0f" "$stack_limit / $MiB") MiB," \
    "BENCH.TRP $(calc "%.0f" "$bench_peak / $MiB") of $(calc "%.0f" "$bench_limit / $MiB") MiB (with --json" \
    "$(calc "%.0f" "$bench_json_peak / $MiB")), MODULES.TRP $(calc "%.0f" "$modules_peak / $MiB") of" \
    "$(calc "%.0f" "$modules_limit / $MiB") MiB: $(verdict "$memory_ok")"

limit_wall=$(calc "%.4f" "$read_wall + $write_wall")
report_ratio=$(calc "%.2f" "$bench_wall / $limit_wall")
echo "Target 5, full report: qmxtrap BENCH.TRP BENCH.txt $bench_wall s; reading its inputs ($read_wall s) and" \
    "writing its $(calc "%.0f" "$report_bytes / $MiB") MiB report ($write_wall s) take $limit_wall s:" \
    "ratio ${report_ratio} (at most 2.5): $(verdict "$report_ratio <= 2.5")"
beyond_loading=$(calc "%.4f" "$bench_wall - $first_wall")
echo "  of which loading the $(calc "%.0f" "$BENCH_SYMBOLS_LOADED_BYTES / $MiB") MiB of symbol files (MODULES1.TRP) takes $first_wall s;" \
    "the rest, $beyond_loading s, is $(calc "%.2f" "$beyond_loading / $limit_wall") times the limit"

echo "Target 6, JSON beside the text: STACK64.TRP (64 MiB of stack) $stack64_json_wall s against $stack64_text_wall s," \
    "ratio $(calc "%.2f" "$stack64_ratio") (at most 2.5): $(verdict "$stack64_ratio <= 2.5");" \
    "BENCH.TRP $bench_json_wall s against $bench_text_wall s, ratio $(calc "%.2f" "$bench_ratio")" \
    "(at most 2): $(verdict "$bench_ratio <= 2")"

if [ -x "$json_writer_bench" ]; then
    echo "  json_writer_bench, 64 MiB of stack as JSON hex (median ms):"
    "$json_writer_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2> /dev/null |
        awk '/_median/ { sub(/^BM_/, "", $1); sub(/_median$/, "", $1); printf "    %-18s %8s ms\n", $1, $2 }'
fi

if [ -n "$baseline" ]; then
    echo "Target 7, text report against the baseline $baseline (median of the pairs' ratios):"
    printf "  %s\n" "${baseline_rows[@]}"
    worst=$(printf "%s\n" "${baseline_ratios[@]}" | sort -g | head -1)
    echo "  lowest old/new $(calc "%.3f" "$worst") (at least 0.95, new at most 5% slower): $(verdict "$worst >= 0.95")"
else
    echo "Target 7, text report against a baseline: give BASELINE=/path/to/old/qmxtrap"
fi
rm -f "$out"/run.* "$out/stdout.txt"
