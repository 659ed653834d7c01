#!/usr/bin/env bash
# Reads beside expensive searches: the server over the 1,000,000-trap store
# of run_store_benchmarks.sh, timed from curl on the same machine. Medians
# of ROUNDS (20) of GET /style.css and GET /api/signatures?limit=1, first
# alone, then while four clients keep asking expensive searches
# (/search?module=q at a deep page, /search?symbol=a), in the same run.
# Targets: both under 50 ms beside the searches; a search that runs past
# --query-timeout (2 s) is answered 503 (counted).
#
#   bench/run_reads_beside_searches.sh [build directory] [store]
#       (default: build, bench/data/store/million.sqlite)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
store=${2:-$root/bench/data/store/million.sqlite}
rounds=${ROUNDS:-20}
tool=$build/bin/qmxtrap
[ -f "$store" ] || { echo "no store $store: run bench/run_store_benchmarks.sh first" >&2; exit 2; }

scratch=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

"$tool" --store "$store" serve --listen 127.0.0.1:0 > "$scratch/out" 2> "$scratch/err" &
server=$!
for _ in $(seq 100); do grep -q "^Serving" "$scratch/out" 2> /dev/null && break; sleep 0.1; done
url=$(sed -n 's/^Serving .* at \(http[^ ]*\)$/\1/p' "$scratch/out" | head -1)
url=${url%/}
[ -n "$url" ] || { cat "$scratch/err" >&2; exit 1; }

median_ms() {  # path
    for _ in $(seq "$rounds"); do
        curl -s -o /dev/null -w '%{time_total}\n' "$url$1"
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] * 1000 }'
}

alone_css=$(median_ms /style.css)
alone_api=$(median_ms '/api/signatures?limit=1')

stop_searches=$scratch/stop
searcher() {  # n
    local answers=0 refused=0 code
    while [ ! -f "$stop_searches" ]; do
        if [ $(( $1 % 2 )) -eq 0 ]; then
            code=$(curl -s -o /dev/null -w '%{http_code}' "$url/search?module=q&per_page=1000&page=900")
        else
            code=$(curl -s -o /dev/null -w '%{http_code}' "$url/search?symbol=a&per_page=1000")
        fi
        answers=$((answers + 1))
        [ "$code" = 503 ] && refused=$((refused + 1))
    done
    echo "$answers $refused" > "$scratch/searcher.$1"
}
for n in 1 2 3 4; do searcher "$n" & done
sleep 1
beside_css=$(median_ms /style.css)
beside_api=$(median_ms '/api/signatures?limit=1')
touch "$stop_searches"
wait $(jobs -p | grep -v "^$server\$") 2> /dev/null || true
searches=$(cat "$scratch"/searcher.* | awk '{ a += $1; r += $2 } END { print a " searches, " r " answered 503" }')

echo "store: $store ($(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg))"
printf '%-28s %10s %16s\n' "request (median ms)" alone "beside searches"
printf '%-28s %10s %16s\n' "/style.css" "$alone_css" "$beside_css"
printf '%-28s %10s %16s\n' "/api/signatures?limit=1" "$alone_api" "$beside_api"
echo "the four searchers: $searches"
