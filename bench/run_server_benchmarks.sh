#!/usr/bin/env bash
# The store's server, timed from a client on the same machine (curl: request
# sent to last byte received), medians:
#   pages    GET / and GET /signatures/ID of the most frequent signature (and
#            the API's /api/signatures) over the SQLite store of 1,000,000
#            small traps of run_store_benchmarks.sh (target: under 200 ms);
#   upload   POST /api/traps of one batch-sized trap file (67 KB, 54 symbol
#            files of 50,000 symbols) answered with its signature, the
#            symbols loaded by an upload before (target: under 50 ms);
#   50 uploaders at once (5 curl processes of 10 each) over the 10,000
#            files of the store benchmark, into a fresh store, against
#            qmxtrap --store S add -j 8
#            over the same files measured in the same run (target: the
#            server sustains at least 0.7 of add's throughput).
#
#   bench/run_server_benchmarks.sh [build directory]      (default: build)
#
# Its inputs are run_store_benchmarks.sh's, in bench/data/store/: made here
# the same way when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/store
runs=${RUNS:-7}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs

for program in awk sort curl; do
    command -v "$program" > /dev/null || { echo "run_server_benchmarks: $program is needed" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.h" \
    "$root/tests/support/trap_builder.cpp" "$root/src/symbols/module_rows.cpp" | cksum)
if [ ! -f "$data/batch.env" ] || [ "$(cat "$data/store.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --store-add "$data"
    "$generator" --store-export "$data/million.export"
    echo "$stamp" > "$data/store.stamp"
fi
[ -f "$data/million.sqlite" ] || "$tool" --store "$data/million.sqlite" import "$data/million.export" > /dev/null
# shellcheck source=/dev/null
. "$data/batch.env"
cd "$data"

work=$(mktemp -d)
server=0
cleanup() {
    [ "$server" = 0 ] || kill "$server" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
printf 'bench-token\n' > "$work/token"
chmod 600 "$work/token"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { awk -v a="$1" -v b="$2" -v o="$3" 'BEGIN { print ((o == "<" && a < b) || (o == ">=" && a >= b)) ? "met" : "not met" }'; }

# Starts the server on a store; sets $url.
start() {
    "$tool" --store "$1" serve --listen 127.0.0.1:0 --upload-token-file "$work/token" -p symbols \
        > "$work/serve.out" 2> "$work/serve.log" &
    server=$!
    for _ in $(seq 600); do grep -q Serving "$work/serve.out" 2> /dev/null && break; sleep 0.1; done
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.out") ||
        { echo "run_server_benchmarks: the server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
}
stop() {
    kill -TERM "$server"
    wait "$server" || true
    server=0
}
# Milliseconds of one GET, request to last byte.
get_ms() {
    curl --noproxy '*' -s -o /dev/null -w '%{time_total} %{http_code}\n' "${url%/}$1" |
        awk '{ if ($2 != 200) { print "status " $2 > "/dev/stderr"; exit 1 } printf "%.1f\n", $1 * 1000 }'
}
upload_ms() {
    curl --noproxy '*' -s -o "$work/answer.json" -w '%{time_total} %{http_code}\n' --data-binary "@$1" \
        -H "Authorization: Bearer bench-token" -H "Content-Type: application/octet-stream" "${url}api/traps" |
        awk '{ if ($2 != 201) { print "status " $2 > "/dev/stderr"; exit 1 } printf "%.1f\n", $1 * 1000 }'
}

echo "Server benchmark: $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs"
echo
# --- pages over 1,000,000 traps ---------------------------------------------------
start "$data/million.sqlite"
top_id=$(curl --noproxy '*' -s "${url}api/signatures?limit=1" | awk -F'"' '/"signature_id"/ { print $4; exit }')
printf '| request over 1,000,000 traps | ms | target |\n|---|---:|---|\n'
for path in "/" "/?release=all" "/signatures/$top_id" "/api/signatures" "/api/signatures/$top_id" "/releases"; do
    get_ms "$path" > /dev/null  # warm
    ms=$(for _ in $(seq "$runs"); do get_ms "$path"; done | median)
    target="-"
    case "$path" in "/" | "/signatures/"*) target="< 200: $(verdict "$ms" 200 "<")" ;; esac
    printf '| GET %s | %s | %s |\n' "$path" "$ms" "$target"
done
stop

# --- one upload, symbols loaded ---------------------------------------------------
"$tool" --store "$work/latency.sqlite" add "$root/examples/sample.trp" > /dev/null 2>&1 || true
start "$work/latency.sqlite"
upload_ms trp/crash-00000.trp > /dev/null  # loads the symbols
ms=$(for i in $(seq 1 "$runs"); do upload_ms "$(printf 'trp/crash-%05d.trp' "$i")"; done | median)
size=$(stat -c %s trp/crash-00001.trp)
echo
echo "upload of a $((size / 1000)) KB trap file, answered with its signature: $ms ms (target < 50: $(verdict "$ms" 50 "<"))"
stop

# --- 50 uploaders against add -------------------------------------------------------
ls -1 trp/*.trp > "$work/files"
start_ns=$(date +%s%N)
"$tool" --store "$work/add.sqlite" add -j 8 -p symbols --files-from "$work/files" > /dev/null 2>&1 || true
add_s=$(awk -v a="$start_ns" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')

"$tool" --store "$work/served.sqlite" add "$root/examples/sample.trp" > /dev/null 2>&1 || true
start "$work/served.sqlite"
# Five client processes of 10 uploads at a time each: one curl process
# keeping 50 going uses most of a CPU and is what bounds the run then.
split -n l/5 -d "$work/files" "$work/part."
for part in "$work"/part.[0-9]*; do
    first=1
    while read -r file; do
        [ "$first" = 1 ] || echo next
        first=0
        printf 'url = "%sapi/traps"\ndata-binary = "@%s"\nheader = "Authorization: Bearer bench-token"\n' "$url" "$file"
        printf 'header = "Content-Type: application/octet-stream"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\nnoproxy = "*"\n'
    done < "$part" > "$part.config"
done
start_ns=$(date +%s%N)
clients=()
for part in "$work"/part.[0-9]*.config; do
    curl -s -Z --parallel-max 10 -K "$part" > "$part.statuses" 2> "$part.log" &
    clients+=("$!")
done
wait "${clients[@]}" || true
served_s=$(awk -v a="$start_ns" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
stop
cat "$work"/part.[0-9]*.config.statuses > "$work/statuses"
created=$(grep -c '^201$' "$work/statuses" || true)
[ "$created" = "$BATCH_FILE_COUNT" ] || echo "run_server_benchmarks: $created of $BATCH_FILE_COUNT uploads answered 201" >&2
stored=$("$tool" --store "$work/served.sqlite" top --limit 100000 --json | awk -F': ' '/^      "traps"/ { n += $2 } END { print n }')
ratio=$(awk -v a="$add_s" -v b="$served_s" 'BEGIN { printf "%.2f", a / b }')
echo
printf '| %s files | wall s | files/s |\n|---|---:|---:|\n' "$BATCH_FILE_COUNT"
printf '| qmxtrap --store S add -j 8 | %s | %.0f |\n' "$add_s" "$(awk -v n="$BATCH_FILE_COUNT" -v s="$add_s" 'BEGIN { print n / s }')"
printf '| 50 uploaders (5 curl processes, --parallel-max 10 each) | %s | %.0f |\n' "$served_s" \
    "$(awk -v n="$BATCH_FILE_COUNT" -v s="$served_s" 'BEGIN { print n / s }')"
echo
echo "uploads / add throughput: $ratio (target >= 0.7: $(verdict "$ratio" 0.7 ">=")); $created answered 201, store holds $stored traps (1 added before)"
