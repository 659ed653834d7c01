#!/usr/bin/env bash
# Sets up and builds qmxtrap, then runs the whole test suite. Arguments go to
# CMake (CI passes -DQMXTRAP_WERROR=ON); CTEST_PARALLEL_LEVEL sets the number
# of test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build "$@"
ctest --test-dir build --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
