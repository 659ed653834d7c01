#!/usr/bin/env bash
# Installs what building and testing qmxtrap needs on Debian, then configures
# and builds it in build/ (or the directory given as the first argument, with
# any further arguments passed to CMake).
#
#   scripts/setup.sh [--tool-only] [build directory [CMake arguments...]]
#
# --tool-only builds the qmxtrap executable alone. CMAKE_BUILD_PARALLEL_LEVEL
# sets the number of build jobs (default: every CPU). QMXTRAP_WITH_BROWSER=1
# also installs Chromium, for the test that renders the batch's HTML page in
# it (CI sets it; without it that test says it is skipped).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
if [ "${1:-}" = "--tool-only" ]; then
  targets=(--target qmxtrap)
  shift
fi

# Build and tests: compilers, CMake, Ninja, GoogleTest, Zydis, the benchmark library
# (bench/), clang's libFuzzer run-time (fuzz/), the ThreadSanitizer run-time
# (QMXTRAP_TSAN), groff for the man page check, dpkg-dev and file for the
# Debian package (cpack, dpkg-shlibdeps), clang-format for
# scripts/check_format.sh, and the tools the tests and
# benchmarks run (xxd, time, setpriv and setarch from util-linux, timeout from
# coreutils), nlohmann-json (tests and fuzz target only) and
# python3-jsonschema for the checks of the JSON report. The crash store
# (qmxtrap --store): SQLite, libpq, nettle (SHA-256) and zstd through pkg-config,
# and Debian's postgresql server, which its tests start in a temporary
# directory of their own. The store's server (qmxtrap --store STORE serve):
# libmicrohttpd, and libcurl for the tests' client. The symbol stores:
# libcurl (the client of HTTP stores) and, for their tests, python3 (the
# test's own HTTP server) and openssl (its certificate for HTTPS).
packages=(cmake g++ make ninja-build libgtest-dev libzydis-dev libbenchmark-dev clang clang-format libclang-rt-14-dev libtsan2 xxd time
          util-linux coreutils groff-base dpkg-dev file nlohmann-json3-dev python3-jsonschema
          pkg-config libsqlite3-dev libpq-dev nettle-dev libzstd-dev postgresql libmicrohttpd-dev libcurl4-openssl-dev python3
          openssl)
if [ "${QMXTRAP_WITH_BROWSER:-0}" = "1" ]; then
  packages+=(chromium)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

build_dir="${1:-build}"
shift || true
# A new build directory gets Ninja, which compiles the sources of every
# library at once (make waits for each library before the next one's
# sources: about three times as long for the tool alone). One made earlier
# keeps the generator it was made with.
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
