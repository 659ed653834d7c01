#!/usr/bin/env bash
# Sets up and builds the qmxtrap executable alone, reports on the bundled
# sample trap file with the sample's symbol files, and says what the exit
# status means, in the words of the tool's own table (qmxtrap --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tool-only build > /dev/null
tool=build/bin/qmxtrap
status=0
"$tool" -p examples/symbols examples/sample.trp || status=$?
# The first row of the table "Exit status:" whose default status is this one,
# its meaning joined from the lines it is wrapped on.
meaning=$("$tool" --help | awk -v status="$status" '
  /^Exit status:/ { table = 1; next }
  table && /^$/ { exit }
  table && found && /^ +[^ 0-9]/ { sub(/^ +/, ""); text = text " " $0; next }
  table && found { exit }
  table && $1 == status { found = 1; $1 = ""; $2 = ""; sub(/^ +/, ""); text = $0 }
  END { print text }')
echo
echo "status $status: ${meaning:-unexpected}"
