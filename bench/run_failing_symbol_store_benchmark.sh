#!/usr/bin/env bash
# An HTTP symbol store that fails or trickles (tests/symbol_store/symbol_server.py
# on a loopback port), side by side in one run:
#   runs   RUNS single runs of examples/sample.trp one after another (10
#          unless set), against a store that answers 500 after 2 seconds:
#          with the fail TTL (60 s, the default) against the same runs with
#          --symbol-cache-fail-ttl=0 (each run asks again, as before the
#          TTL); wall times, the store's requests and the ratio.
#   stop   the server with uploads on, 16 uploads sent at once while the
#          store sends a byte a second, then SIGTERM: the seconds from the
#          signal to the server's end (target: at most 35), against the same
#          server stopped while idle.
#
#   bench/run_failing_symbol_store_benchmark.sh [build directory]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-10}
tool=$build/bin/qmxtrap
for program in python3 curl date; do
    command -v "$program" > /dev/null || { echo "run_failing_symbol_store_benchmark: $program is needed" >&2; exit 1; }
done
[ -x "$tool" ] || cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap > /dev/null

work=$(mktemp -d)
server_pid=
symbols_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null || true
    [ -n "$symbols_pid" ] && kill "$symbols_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export no_proxy='*' NO_PROXY='*' TZ=UTC0

"$tool" --symbol-store-add symstore --release 001a "$root/examples/symbols" > /dev/null
python3 "$root/tests/symbol_store/symbol_server.py" symstore requests.log port &
symbols_pid=$!
for _ in $(seq 500); do [ -f port ] && break; sleep 0.02; done
url=http://127.0.0.1:$(cat port)

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# --- runs one after another --------------------------------------------------
run_all() {  # label, cache, extra option
    : > requests.log
    local start
    start=$(now)
    for ((i = 0; i < runs; i++)); do
        "$tool" --symbol-store "$url/slow-error" --symbol-cache "$2" $3 -p "$root/examples/symbols" \
            "$root/examples/sample.trp" > /dev/null 2>&1 || true
    done
    echo "$(seconds "$start" "$(now)") $(grep -c '^GET ' requests.log)"
}
read -r ttl_time ttl_requests < <(run_all ttl cache-ttl "")
read -r base_time base_requests < <(run_all none cache-none --symbol-cache-fail-ttl=0)
echo "runs: $runs single runs against a store that fails each file after 2 s"
echo "  --symbol-cache-fail-ttl=0 (asked each run): ${base_time} s, $base_requests requests"
echo "  fail TTL 60 s (default):                   ${ttl_time} s, $ttl_requests requests"
awk -v a="$ttl_time" -v b="$base_time" 'BEGIN { printf "  time ratio (TTL / asked each run): %.2f\n", a / b }'

# --- the server's stop ----------------------------------------------------------
printf 'bench-token\n' > token
chmod 600 token
stop_after() {  # uploads to send before SIGTERM
    rm -rf store.sqlite* cache-server out
    "$tool" --store store.sqlite serve --listen 127.0.0.1:0 --upload-token-file token \
        --symbol-store "$url/trickle" --symbol-cache cache-server -p "$root/examples/symbols" > out 2> server.log &
    server_pid=$!
    for _ in $(seq 500); do grep -q 'Serving' out 2> /dev/null && break; sleep 0.02; done
    local port
    port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' out)
    : > requests.log
    local clients=()
    for ((i = 0; i < $1; i++)); do
        # Each its own bytes: the trap file with one more byte.
        { cat "$root/examples/sample.trp"; printf '%04d' "$i"; } > "upload-$i.trp"
        curl -s -o /dev/null --max-time 120 -H 'Authorization: Bearer bench-token' \
            -H 'Content-Type: application/octet-stream' --data-binary "@upload-$i.trp" \
            "http://127.0.0.1:$port/api/traps" &
        clients+=($!)
    done
    if [ "$1" -gt 0 ]; then
        for _ in $(seq 500); do grep -q '^GET ' requests.log && break; sleep 0.02; done
        sleep 1
    fi
    local start
    start=$(now)
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
    seconds "$start" "$(now)"
    for client in "${clients[@]}"; do wait "$client" || true; done
}
idle=$(stop_after 0)
busy=$(stop_after 16)
echo "stop: SIGTERM to the server's end"
echo "  idle:                                        ${idle} s"
echo "  16 uploads waiting for a store that trickles: ${busy} s (target: at most 35)"
