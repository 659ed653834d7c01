#!/usr/bin/env bash
# The server's memory for the page of a huge trap: one trap file of 22 MB
# (1,100,000 frames) with ordinary symbol names (a report of 92 MB) and with
# names of 4,000 characters (a report of 4.5 GB), each in a SQLite store of
# its own. For each: the server's resident set idle (the baseline, after a
# first page of another trap), what one GET /traps/ID adds to its peak, and
# what 20 clients that ask for the page and never read add to it (each with
# a small receive window); with the time of one page and of the whole text,
# the JSON report and the file (/traps/ID/report.txt, /api/traps/ID,
# /api/traps/ID/file), which stream from spool files. Targets: one page adds
# at most 64 MiB, 20 clients that do not read at most 200 MiB.
#
#   bench/run_page_memory_benchmark.sh [build directory] [baseline qmxtrap]
#
# With a baseline qmxtrap (another build), what one page of the trap of
# ordinary names adds to its peak is measured in the same run, and the ratio
# given. Every server runs under a limit of 6 GB of address space (prlimit),
# so that none can take the machine. Inputs go to bench/data/page/ (about 50 MB).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=${2:-}
data=$root/bench/data/page
tool=$build/bin/qmxtrap
generator=$build/bench/make_frame_inputs
frames=1100000

for program in curl python3 prlimit; do
    command -v "$program" > /dev/null || { echo "run_page_memory_benchmark: $program is needed" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DQMXTRAP_BENCHMARKS=ON > /dev/null
cmake --build "$build" -j"${JOBS:-6}" --target qmxtrap make_frame_inputs > /dev/null
for kind in plain long; do
    if [ ! -f "$data/$kind/FRAMES-$frames.trp" ] || [ "$generator" -nt "$data/$kind/FRAMES-$frames.trp" ]; then
        if [ "$kind" = long ]; then "$generator" --name-length 4000 "$data/$kind" "$frames"; else "$generator" "$data/$kind" "$frames"; fi
        rm -f "$data/$kind.sqlite"
    fi
    if [ ! -f "$data/$kind.sqlite" ]; then
        "$tool" --store "$data/$kind.sqlite" add -p "$data/$kind/symbols" "$data/$kind/FRAMES-$frames.trp" \
            "$root/examples/sample.trp" > /dev/null 2>&1
    fi
done
id=$(sha256sum "$data/plain/FRAMES-$frames.trp" | cut -d' ' -f1)
small=$(sha256sum "$root/examples/sample.trp" | cut -d' ' -f1)

work=$(mktemp -d)
server=0
cleanup() {
    [ "$server" = 0 ] || kill "$server" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

kib() { awk -v name="$2:" '$1 == name { print $2 }' "/proc/$1/status"; }
# Starts `$1` serving store `$2`; sets $url and $server.
start() {
    TMPDIR=$work prlimit --as=6000000000 "$1" --store "$2" serve --listen 127.0.0.1:0 -p "$3" \
        > "$work/serve.out" 2> "$work/serve.log" &
    server=$!
    for _ in $(seq 600); do grep -q Serving "$work/serve.out" 2> /dev/null && break; sleep 0.1; done
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.out") ||
        { echo "run_page_memory_benchmark: the server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
}
stop() {
    kill -TERM "$server"
    wait "$server" || true
    server=0
}
# Seconds and status of one GET, to last byte.
timed() { curl --noproxy '*' -s -o /dev/null -w '%{time_total} s, %{http_code}, %{size_download} bytes' "${url%/}$1"; }

# Twenty clients that send the request and read nothing (4 KiB receive
# windows); held until the server has made every answer (its CPU time still
# for 2 s), then measured, then closed.
cat > "$work/stalled.py" << 'EOF'
import os, socket, sys, time
port, path, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
clients = []
for _ in range(20):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
    clients.append(s)
def cpu():
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
last, still = cpu(), 0
while still < 20:
    time.sleep(0.1)
    now = cpu()
    still = still + 1 if now == last else 0
    last = now
answered = 0
for s in clients:
    s.setblocking(False)
    try:
        answered += s.recv(64, socket.MSG_PEEK).startswith(b"HTTP/1.1 200")
    except BlockingIOError:
        pass
status = open("/proc/%s/status" % pid).read().split("\n")
peak = [l.split()[1] for l in status if l.startswith("VmHWM:")][0]
print(peak, answered)
for s in clients:
    s.close()
EOF

# Measures `$1` over store kind `$2`; prints a table row.
measure() {
    local program=$1 kind=$2 label=$3
    local trap
    trap=$(sha256sum "$data/$kind/FRAMES-$frames.trp" | cut -d' ' -f1)
    start "$program" "$data/$kind.sqlite" "$data/$kind/symbols"
    timed "/traps/$small" > /dev/null
    local idle one page_time twenty answered
    idle=$(kib "$server" VmRSS)
    echo 5 > "/proc/$server/clear_refs"
    page_time=$(timed "/traps/$trap")
    one=$(( $(kib "$server" VmHWM) - idle ))
    stop
    if [ "$4" = old ]; then
        # The baseline's 20 pages would take gigabytes of a shared machine.
        printf '| %s | %s | %d | %d | - | %s |\n' "$label" "$kind" "$idle" "$one" "$page_time"
        eval "one_$4=$one"
        return
    fi
    start "$program" "$data/$kind.sqlite" "$data/$kind/symbols"
    timed "/traps/$small" > /dev/null
    idle=$(kib "$server" VmRSS)
    echo 5 > "/proc/$server/clear_refs"
    read -r twenty answered < <(python3 "$work/stalled.py" "$(echo "$url" | grep -o '[0-9]*/$' | tr -d /)" "/traps/$trap" "$server" | tr -d '/')
    twenty=$((twenty - idle))
    stop
    printf '| %s | %s | %d | %d | %d (%d answered 200) | %s |\n' "$label" "$kind" "$idle" "$one" "$twenty" \
        "$answered" "$page_time"
    eval "one_$4=$one; twenty_$4=$twenty"
}

echo "Page memory: $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '| build | names | idle KiB | one page adds KiB | 20 clients that do not read add KiB | one page |\n'
printf '|---|---|---:|---:|---:|---|\n'
measure "$tool" plain "this" new
if [ -n "$baseline" ]; then measure "$baseline" plain "baseline" old; fi
measure "$tool" long "this" long
echo
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "not met" }'; }
echo "ordinary names: one page adds $((one_new / 1024)) MiB (target <= 64: $(verdict "$one_new" 65536)), 20 clients $((twenty_new / 1024)) MiB (target <= 200: $(verdict "$twenty_new" 204800))"
echo "long names: one page adds $((one_long / 1024)) MiB (target <= 64: $(verdict "$one_long" 65536)), 20 clients $((twenty_long / 1024)) MiB (target <= 200: $(verdict "$twenty_long" 204800))"
if [ -n "$baseline" ]; then
    awk -v a="$one_old" -v b="$one_new" \
        'BEGIN { printf "against the baseline, ordinary names: one page adds %.1f times less\n", a / b }'
fi

# The whole text, the JSON and the file of the trap of ordinary names.
start "$tool" "$data/plain.sqlite" "$data/plain/symbols"
echo
for path in "/traps/$id/report.txt" "/api/traps/$id" "/api/traps/$id/file"; do
    echo 5 > "/proc/$server/clear_refs"
    before=$(kib "$server" VmRSS)
    printf 'GET %s: %s, peak +%d KiB\n' "${path/$id/ID}" "$(timed "$path")" $(( $(kib "$server" VmHWM) - before ))
done
stop
