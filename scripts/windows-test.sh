#!/usr/bin/env bash
# The Windows leg of CI: cross-builds qmxtrap and its tests for Windows
# (scripts/windows-build.sh), runs the tests under wine, and checks that the
# Windows executable writes the sample's report exactly as the Linux one
# does, CRLF line ends apart, and its JSON document byte for byte:
#
#   scripts/windows-test.sh [i686|x86_64] [build directory]
#
# wine runs headless in a prefix of its own under the build directory.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set the numbers of build
# and test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

arch="${1:-i686}"
case "$arch" in
  i686) default_build=build-win32; wine_arch=win32; wine_packages=(wine wine32:i386) ;;
  x86_64) default_build=build-win64; wine_arch=win64; wine_packages=(wine wine64) ;;
  *) echo "usage: $0 [i686|x86_64] [build directory]" >&2; exit 2 ;;
esac
build_dir="${2:-$default_build}"
jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for package in "${wine_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$arch" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

phase=$SECONDS
# Built without debug information and with the tests' common headers
# precompiled: on two cores that takes the build from about 325 s to about
# 200 s. The optimisation is RelWithDebInfo's (-O2, NDEBUG).
scripts/windows-build.sh "$arch" "$build_dir" -DQMXTRAP_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DQMXTRAP_TEST_PRECOMPILED_HEADERS=ON
build_dir="$(cd "$build_dir" && pwd)"
echo "Windows build ($arch): $((SECONDS - phase)) s"

# The same environment as CTest's emulator (scripts/windows-build.sh): no
# debugger, no downloads of mono or gecko, no messages of wine's own.
export WINEPREFIX="$build_dir/wine-prefix" WINEARCH="$wine_arch" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe="
# wine processes started side by side can hang unless the server runs first;
# the first start in a new prefix sets it up (some seconds).
phase=$SECONDS
# A server that runs already (started by hand) is used and left running.
mkdir -p "$WINEPREFIX"
if wineserver -p 2> /dev/null; then
  trap 'wineserver -k || true' EXIT
fi
wine cmd /c exit
echo "wine set-up: $((SECONDS - phase)) s"

# --- The test suite. Skipped cases and why are listed after it.
log="$build_dir/windows-tests.log"
status=0
phase=$SECONDS
ctest --test-dir "$build_dir" -V -j "$jobs" > "$log" 2>&1 || status=$?
echo "tests under wine: $((SECONDS - phase)) s"
grep -E '^[0-9]+/[0-9]+ Test|tests passed|tests failed' "$log" || true
# A case that some entries skip (it needs another zone) counts as run when
# one entry ran it. With -j the lines of the entries mix; each bears its
# entry's number.
echo "Cases that no entry ran under wine, and why:"
awk '
  match($0, /^[0-9]+: /) {
    entry = substr($0, 1, RLENGTH - 2)
    line = substr($0, RLENGTH + 1)
    if (reason_next[entry]) { reason[entry] = line; reason_next[entry] = 0; next }
    if (line ~ / Skipped$/) { reason_next[entry] = 1; next }
    if (line ~ /^\[       OK \] /) { split(line, field, " "); ran[field[4]] = 1; next }
    if (line ~ /^\[  SKIPPED \] [^ ]+ \(/) {
      split(line, field, " ")
      if (!(field[4] in why)) { why[field[4]] = reason[entry]; order[++count] = field[4] }
    }
  }
  END { for (i = 1; i <= count; i++) if (!(order[i] in ran)) printf "  %s: %s\n", order[i], why[order[i]] }
' "$log"
if [ "$status" -ne 0 ]; then
  echo "The Windows tests failed; the whole log ($log):"
  cat "$log"
  exit "$status"
fi

# --- The sample's report from both builds, in a zone with daylight time.
if [ ! -x build/bin/qmxtrap ]; then scripts/setup.sh build; fi
compare_dir="$build_dir/sample-comparison"
rm -rf "$compare_dir"
mkdir -p "$compare_dir"
zone="CET-1CEST,M3.5.0,M10.5.0/3"
# Runs both builds with the arguments given, where OUTFILE and JSONFILE stand
# for an outfile and a JSON document of each build's own; standard output
# goes to <name>.<build>.
run_both() {
  local name="$1"
  shift
  local build status linux_status=0
  for build in linux windows; do
    local arguments=("${@/#OUTFILE/$compare_dir/$name.$build.txt}")
    arguments=("${arguments[@]/#JSONFILE/$compare_dir/$name.$build.json}")
    status=0
    if [ "$build" = linux ]; then
      TZ="$zone" build/bin/qmxtrap "${arguments[@]}" > "$compare_dir/$name.$build" || status=$?
      linux_status=$status
    else
      TZ="$zone" wine "$build_dir/bin/qmxtrap.exe" "${arguments[@]}" > "$compare_dir/$name.$build" || status=$?
    fi
  done
  if [ "$status" -ne "$linux_status" ]; then
    echo "$name: exit status $status on Windows, $linux_status on Linux" >&2
    exit 1
  fi
}
# The Windows text, every line ended by CRLF, is the Linux text once CRLF
# becomes LF.
same_text() {
  local linux="$1" windows="$2"
  if grep -q -v $'\r$' "$windows"; then
    echo "$windows has lines that do not end in CRLF" >&2
    exit 1
  fi
  if ! sed 's/\r$//' "$windows" | cmp -s - "$linux"; then
    echo "$windows differs from $linux (CRLF folded):" >&2
    sed 's/\r$//' "$windows" | diff "$linux" - | head -20 >&2
    exit 1
  fi
}
run_both report -p examples/symbols examples/sample.trp
same_text "$compare_dir/report.linux" "$compare_dir/report.windows"
run_both version -p examples/symbols /v examples/sample.trp
same_text "$compare_dir/version.linux" "$compare_dir/version.windows"
run_both outfile -p examples/symbols examples/sample.trp OUTFILE
same_text "$compare_dir/outfile.linux" "$compare_dir/outfile.windows"
same_text "$compare_dir/outfile.linux.txt" "$compare_dir/outfile.windows.txt"
# The JSON document is written byte for byte on both: no CRLF to fold.
run_both json --json JSONFILE -p examples/symbols examples/sample.trp OUTFILE
same_text "$compare_dir/json.linux" "$compare_dir/json.windows"
same_text "$compare_dir/json.linux.txt" "$compare_dir/json.windows.txt"
if ! cmp "$compare_dir/json.linux.json" "$compare_dir/json.windows.json"; then
  diff "$compare_dir/json.linux.json" "$compare_dir/json.windows.json" | head -20 >&2
  exit 1
fi
echo "The sample's report from the Windows build matches the Linux build's (CRLF folded), its JSON document byte for byte."
echo "Windows leg ($arch): $((SECONDS - started)) s in all"
