#!/usr/bin/env bash
# The server's memory under large uploads: its peak resident size (VmHWM)
# after one upload of a 60 MiB trap file, and after 40 uploads of it sent at
# once (each client sending again when it is answered 503, "send it again
# shortly", until it is stored), each run on a server of its own started
# afresh; the ratio of the two, and the target (the 40 keep the server under
# 300 MiB).
#
#   bench/run_upload_memory_benchmark.sh [build directory]      (default: build)
#
# Its inputs are made in bench/data/upload/ when missing (make_bench_inputs
# --upload). The clients stream the file (curl -T), so that they do not
# hold it whole.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$root/bench/data/upload
clients=${CLIENTS:-40}
tool=$build/bin/qmxtrap
generator=$build/bench/make_bench_inputs

for program in awk curl; do
    command -v "$program" > /dev/null || { echo "run_upload_memory_benchmark: $program is needed" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMXTRAP_BENCHMARKS=ON > /dev/null
else
    cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
fi
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_bench_inputs > /dev/null

stamp=$(cat "$root/bench/make_bench_inputs.cpp" "$root/tests/support/trap_builder.cpp" | cksum)
if [ ! -f "$data/upload.env" ] || [ "$(cat "$data/upload.stamp" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    "$generator" --upload "$data" > /dev/null
    echo "$stamp" > "$data/upload.stamp"
fi
# shellcheck source=/dev/null
. "$data/upload.env"

work=$(mktemp -d)
server=0
cleanup() {
    [ "$server" = 0 ] || kill "$server" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
printf 'bench-token\n' > "$work/token"
chmod 600 "$work/token"

# Starts the server on a fresh store; sets $url.
start() {
    rm -f "$work/store.sqlite"*
    "$tool" --store "$work/store.sqlite" serve --listen 127.0.0.1:0 --upload-token-file "$work/token" \
        -p "$data/symbols" > "$work/serve.out" 2> "$work/serve.log" &
    server=$!
    for _ in $(seq 600); do grep -q Serving "$work/serve.out" 2> /dev/null && break; sleep 0.1; done
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.out") ||
        { echo "run_upload_memory_benchmark: the server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
}
# The server's peak resident size so far, in MiB.
peak_mib() { awk '/^VmHWM:/ { printf "%.0f\n", $2 / 1024 }' "/proc/$server/status"; }
stop() {
    kill -TERM "$server"
    wait "$server" || true
    server=0
}
# One upload, sent again while it is answered 503; its last status.
upload() {
    for _ in $(seq 600); do
        status=$(curl --noproxy '*' -s -o /dev/null -w '%{http_code}' -T "$data/UPLOAD60.TRP" -X POST \
            -H "Authorization: Bearer bench-token" -H "Content-Type: application/octet-stream" "${url}api/traps")
        [ "$status" = 503 ] || break
        sleep 1
    done
    echo "$status"
}

echo "Upload memory benchmark: $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "a trap file of $((UPLOAD_TRP_BYTES / 1048576)) MiB, stored once, then already stored"
echo

start
idle=$(peak_mib)
one_status=$(upload)
one=$(peak_mib)
stop

start
started_ns=$(date +%s%N)
senders=()
for i in $(seq "$clients"); do
    upload > "$work/status.$i" &
    senders+=("$!")
done
wait "${senders[@]}" || true
seconds=$(awk -v a="$started_ns" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
many=$(peak_mib)
refused=$(grep -c '"POST /api/traps" 503 ' "$work/serve.log" || true)
stop
statuses=$(cat "$work"/status.* | sort | uniq -c | awk '{ printf "%s%s x %s", (NR > 1 ? ", " : ""), $1, $2 }')

printf '| server | peak resident MiB |\n|---|---:|\n'
printf '| started, idle | %s |\n' "$idle"
printf '| after 1 upload (answered %s) | %s |\n' "$one_status" "$one"
printf '| after %s uploads at once (%s; %s answers 503 on the way, in %s s) | %s |\n' "$clients" "$statuses" \
    "$refused" "$seconds" "$many"
echo
ratio=$(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v a="$many" 'BEGIN { print (a < 300) ? "met" : "not met" }')
echo "$clients uploads / 1 upload, peak resident: $ratio; under 300 MiB: $verdict"
