#!/usr/bin/env bash
# The pages with charts over the SQLite store of 1,000,000 small traps of
# run_store_benchmarks.sh, timed from a client on the same machine (curl:
# request sent to last byte received), medians: the home page under each
# filter alone and the most frequent signature's page (target: each under
# 200 ms), each beside the JSON answer of the same filter measured in the
# same run (the same rows without a chart: the ratio is what the charts and
# the page cost).
#
#   bench/run_chart_pages_benchmark.sh [build directory]      (default: build)
#
# Its inputs are made as run_server_benchmarks.sh makes them when missing
# (bench/data/store/, about 1 GB; remove it when done).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/store
runs=${RUNS:-7}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs

for program in awk sort curl; do
    command -v "$program" > /dev/null || { echo "run_chart_pages_benchmark: $program is needed" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/store.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --store-add "$data"
    echo "$stamp" > "$data/store.stamp"
fi
if [ ! -f "$data/million.sqlite" ]; then
    [ -f "$data/million.export" ] || "$generator" --store-export "$data/million.export"
    "$tool" --store "$data/million.sqlite" import "$data/million.export" > /dev/null
    rm -f "$data/million.export"  # 1.2 GB, made again when needed
fi
cd "$data"

work=$(mktemp -d)
server=0
cleanup() {
    [ "$server" = 0 ] || kill "$server" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? "met" : "not met" }'; }
get_ms() {
    curl --noproxy '*' -s -o /dev/null -w '%{time_total} %{http_code}\n' "${url%/}$1" |
        awk '{ if ($2 != 200) { print "status " $2 > "/dev/stderr"; exit 1 } printf "%.1f\n", $1 * 1000 }'
}
timed() {
    get_ms "$1" > /dev/null  # warm
    for _ in $(seq "$runs"); do get_ms "$1"; done | median
}

"$tool" --store million.sqlite serve --listen 127.0.0.1:0 -p symbols > "$work/serve.out" 2> "$work/serve.log" &
server=$!
for _ in $(seq 600); do grep -q Serving "$work/serve.out" 2> /dev/null && break; sleep 0.1; done
url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.out") ||
    { echo "run_chart_pages_benchmark: the server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
answer=$(curl --noproxy '*' -s "${url}api/signatures?release=all&limit=1")
top_id=$(printf '%s' "$answer" | awk -F'"' '/"signature_id"/ { print $4; exit }')
last=$(printf '%s' "$answer" | awk -F'"' '/"last_seen"/ { print substr($6, 1, 10); exit }')
release=$(printf '%s' "$answer" | awk -F'"' '/"newest_release"/ { print $4; exit }')

echo "Chart pages benchmark: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo);" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs; the newest day $last"
echo
printf '| filter over 1,000,000 traps | page ms | JSON ms | page / JSON | target < 200 ms |\n|---|---:|---:|---:|---|\n'
for filter in "" "release=all" "release=$release" "since=${last%-*}-01" "until=$last" "severity=high" \
    "text=sql" "release=all&since=${last%-*}-01&until=$last"; do
    page=$(timed "/?$filter")
    json=$(timed "/api/signatures?limit=50&$filter")
    ratio=$(awk -v a="$page" -v b="$json" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
    printf '| GET /?%s | %s | %s | %s | %s |\n' "$filter" "$page" "$json" "$ratio" "$(verdict "$page" 200)"
done
page=$(timed "/signatures/$top_id")
json=$(timed "/api/signatures/$top_id")
ratio=$(awk -v a="$page" -v b="$json" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf '| GET /signatures/ID (the most frequent) | %s | %s | %s | %s |\n' "$page" "$json" "$ratio" "$(verdict "$page" 200)"
page=$(timed "/releases")
printf '| GET /releases | %s | - | - | - |\n' "$page"
