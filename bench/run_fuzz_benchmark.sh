#!/usr/bin/env bash
# The fuzz target's speed and coverage: fuzz/fuzz_report runs for SECONDS
# (FUZZ_SECONDS, 600 unless set) on one worker, with the flags and seed corpus of .ci/run
# and a fixed seed, in a fresh corpus and a temporary directory of its own in
# /dev/shm (as .ci/run makes it). Given an older build of the target as
# BASELINE, that one runs at the same time, with the same seed and flags, so
# that both see the same load; BASELINE_TMP=disk gives it a temporary
# directory on disk, as .ci/run did before. Prints for each: the runs, runs a
# second (wall and per second of CPU time, which the load of a shared machine
# bends less), cov and ft at the end, and the load of the machine before and
# after.
#
#   [FUZZ_SECONDS=600] [BASELINE=/path/to/old/fuzz_report] bench/run_fuzz_benchmark.sh [build directory]
#
# The build directory (default: build-fuzz) is configured and built as
# .ci/run does it when its target is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-600}
target=$build/fuzz/fuzz_report
if [ ! -x "$target" ]; then
  "$root/scripts/setup.sh" "$build" -DQMXTRAP_FUZZ=ON -DQMXTRAP_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
    -DQMXTRAP_SANITIZE=ON > /dev/null
fi
scratch=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "scratch: $scratch"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT

# run NAME BINARY TMPBASE: one session in the background.
run() {
  local name=$1 binary=$2 base=$3 tmp
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/findings"
  tmp=$(mktemp -d -p "$base")
  (cd "$root" && /usr/bin/time -f "%U %S %e" -o "$scratch/$name/time" env TMPDIR="$tmp" \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" -seed=12345 -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=1024 \
      -malloc_limit_mb=32 -artifact_prefix="$scratch/$name/findings/" -dict=fuzz/trap.dict \
      -print_final_stats=1 "$scratch/$name/corpus" fuzz/corpus > "$scratch/$name/log" 2>&1
   rm -rf "$tmp") &
}

memory_base=/dev/shm
[ -d "$memory_base" ] && [ -w "$memory_base" ] || memory_base=${TMPDIR:-/tmp}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs; $seconds s each"
run new "$target" "$memory_base"
if [ -n "${BASELINE:-}" ]; then
  baseline_base=$memory_base
  [ "${BASELINE_TMP:-}" = disk ] && baseline_base=${TMPDIR:-/tmp}
  run baseline "$BASELINE" "$baseline_base"
fi
wait
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-9s %9s %12s %14s %6s %7s\n' target runs "runs/s wall" "runs/s of CPU" cov ft
for name in new baseline; do
  [ -f "$scratch/$name/log" ] || continue
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name/log")
  done_line=$(grep -E '\sDONE ' "$scratch/$name/log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$done_line")
  read -r user system wall < "$scratch/$name/time"
  awk -v n="$name" -v r="$runs" -v u="$user" -v s="$system" -v w="$wall" -v c="$cov" -v f="$ft" \
    'BEGIN { printf "%-9s %9d %12.0f %14.0f %6d %7d\n", n, r, r / w, r / (u + s), c, f }'
  if [ -n "$(ls "$scratch/$name/findings")" ]; then echo "$name: findings: $(ls "$scratch/$name/findings")"; fi
done
