#!/usr/bin/env bash
# SIGTERM under upload load, many times: the server's soak test
# (Load.SigtermUnderUploadLoadNeverAborts: 48 clients uploading, SIGTERM
# once three uploads were answered, the status must be 0 and "Stopped."
# said) run ROUNDS times (200 unless set) in one process of the plain
# build's server tests. Prints the rounds run, the failures and the time.
#
#   bench/run_sigterm_soak.sh [build directory]      (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${ROUNDS:-200}
tests=$build/tests/server_tests
[ -x "$tests" ] || { echo "no $tests: build the tests first" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$(date +%s.%N)
status=0
TMPDIR=$scratch QMXTRAP_TEST_SIGTERM_ROUNDS=$rounds \
  "$tests" --gtest_filter=Load.SigtermUnderUploadLoadNeverAborts >"$scratch/out" 2>&1 || status=$?
end=$(date +%s.%N)
failures=$(grep -c "Failure" "$scratch/out" || true)
printf 'rounds %d, failures %d, status %d, %.1f s\n' "$rounds" "$failures" "$status" "$(echo "$end - $start" | bc)"
[ "$status" -eq 0 ] || tail -40 "$scratch/out"
exit "$status"
