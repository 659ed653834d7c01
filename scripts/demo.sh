#!/usr/bin/env bash
# Sets up and builds the qmxtrap executable alone, reports on the bundled
# sample trap file with the sample's symbol files, and says what the exit
# status means.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tool-only build > /dev/null
status=0
build/bin/qmxtrap -p examples/symbols examples/sample.trp || status=$?
case $status in
  4) meaning="normal end (every record reported)" ;;
  0) meaning="a record of the trap file is cut short" ;;
  8) meaning="a module entry of the trap file is cut short" ;;
  12) meaning="the report could not be written whole" ;;
  *) meaning="unexpected" ;;
esac
echo
echo "status $status: $meaning"
