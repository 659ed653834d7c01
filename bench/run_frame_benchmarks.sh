#!/usr/bin/env bash
# Peak memory against the length of the call chain: one record of 10,000
# frames (the baseline) and one of 4,000,000 (short symbol names), reported
# as text and as JSON (each to /dev/null), measured in the same run. The
# frames stream to the views, so the peaks must lie within 16 MiB of each
# other; the record faults in the exception handler, so every run also looks
# ahead past the whole list (and, with PIPE=1, does so from a pipe).
#
#   bench/run_frame_benchmarks.sh [build directory]      (default: build)
#
# Builds what is missing and writes the inputs into bench/data/frames/
# (about 80 MiB). Exits 1 when a difference exceeds 16 MiB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data/frames
tool=$build/bin/qmxtrap
generator=$build/bench/make_frame_inputs
small=10000
large=4000000
limit_kib=$((16 * 1024))

[ -x /usr/bin/time ] || { echo "run_frame_benchmarks: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
if [ ! -x "$tool" ] || [ ! -x "$generator" ]; then
  cmake --build "$build" --target qmxtrap make_frame_inputs
fi
if [ ! -f "$data/FRAMES-$large.trp" ] || [ "$generator" -nt "$data/FRAMES-$large.trp" ]; then
  "$generator" "$data" "$small" "$large"
fi

# The peak resident set in KiB of one run; its status must be 4.
peak_kib() {
  local out
  out=$(mktemp)
  local status=0
  if [ "${PIPE:-0}" = "1" ]; then
    local input=$1
    shift
    cat "$input" | /usr/bin/time -f %M -o "$out" "$tool" "$@" /dev/stdin /dev/null >/dev/null || status=$?
  else
    /usr/bin/time -f %M -o "$out" "$tool" "$@" /dev/null >/dev/null || status=$?
  fi
  if [ "$status" -ne 4 ]; then
    echo "run_frame_benchmarks: $tool $* ended with status $status" >&2
    exit 2
  fi
  tail -n 1 "$out"
  rm -f "$out"
}

failed=0
printf '%-6s %14s %14s %12s\n' view "10k frames KiB" "4M frames KiB" "difference"
for view in text json; do
  options=(-p "$data/symbols")
  [ "$view" = json ] && options=(--json /dev/null "${options[@]}")
  if [ "${PIPE:-0}" = "1" ]; then
    small_kib=$(peak_kib "$data/FRAMES-$small.trp" "${options[@]}")
    large_kib=$(peak_kib "$data/FRAMES-$large.trp" "${options[@]}")
  else
    small_kib=$(peak_kib "${options[@]}" "$data/FRAMES-$small.trp")
    large_kib=$(peak_kib "${options[@]}" "$data/FRAMES-$large.trp")
  fi
  difference=$((large_kib - small_kib))
  printf '%-6s %14d %14d %12d\n' "$view" "$small_kib" "$large_kib" "$difference"
  [ "${difference#-}" -le "$limit_kib" ] || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "run_frame_benchmarks: the peaks differ by more than 16 MiB" >&2
  exit 1
fi
echo "within 16 MiB: yes"
