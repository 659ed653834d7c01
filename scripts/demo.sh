#!/usr/bin/env bash
# Sets up and builds qmxtrap, then reports on the bundled sample trap file with
# the sample's symbol files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
status=0
build/src/driver/qmxtrap -p examples/symbols examples/sample.trp || status=$?
echo "exit status: $status"
