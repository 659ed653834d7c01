#!/usr/bin/env bash
# Cross-builds qmxtrap and its tests for Windows with mingw-w64 on Debian:
#
#   scripts/windows-build.sh [i686|x86_64] [build directory] [CMake arguments...]
#
# i686 (the default) is 32-bit Windows, the product's own architecture, built
# in build-win32/; x86_64 is built in build-win64/. The executable lands in
# <build directory>/bin/qmxtrap.exe. What the build needs is installed
# with apt-get: the cross compilers, and Zydis, which Debian packages for the
# build machine only, so it is built here from its Debian source package,
# static, against the headers of Debian's Zycore package. GoogleTest is built
# from its Debian source package (googletest) by the cross build itself; the
# tests parse JSON with the headers of nlohmann-json3-dev, and check the
# documents they made against the schema on the build machine, with
# python3-jsonschema, once they have run under wine.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
repository="$(pwd)"

arch="${1:-i686}"
shift || true
case "$arch" in
  i686) compiler_package=g++-mingw-w64-i686-posix; default_build=build-win32 ;;
  x86_64) compiler_package=g++-mingw-w64-x86-64-posix; default_build=build-win64 ;;
  *) echo "usage: $0 [i686|x86_64] [build directory] [CMake arguments...]" >&2; exit 2 ;;
esac
build_dir="${1:-$default_build}"
shift || true
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
toolchain="$repository/cmake/toolchains/$arch-w64-mingw32.cmake"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(cmake make "$compiler_package" libzycore-dev googletest nlohmann-json3-dev python3-jsonschema)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

deps="$build_dir/deps"
mkdir -p "$deps"

# --- Zydis source: the Debian source package, from the mirror apt already uses.
scripts/windows-zydis-source.sh "$deps/zydis-source"

# --- A stand-in Zycore package: the installed headers and CMake helpers, copied
# so that the cross compiler never sees the build machine's /usr/include.
zycore="$deps/zycore"
rm -rf "$zycore"
mkdir -p "$zycore/include"
cp -R /usr/include/Zycore "$zycore/include/"
cp "$(dpkg -L libzycore-dev | grep '/zyan-functions\.cmake$' | head -1)" "$zycore/"
cp cmake/zycore-stand-in/zycore-config.cmake "$zycore/"

# --- A stand-in nlohmann_json package for the tests: the installed headers and
# version file, copied for the same reason.
json_package="$deps/nlohmann-json"
rm -rf "$json_package"
mkdir -p "$json_package/include"
cp -R /usr/include/nlohmann "$json_package/include/"
cp "$(dpkg -L nlohmann-json3-dev | grep '/nlohmann_jsonConfigVersion\.cmake$' | head -1)" "$json_package/"
cp cmake/nlohmann-json-stand-in/nlohmann_jsonConfig.cmake "$json_package/"

# --- Zydis, static, without tools, examples or documents.
zydis="$deps/zydis"
if [ ! -f "$zydis/lib/cmake/zydis/zydis-config.cmake" ]; then
  cmake -S "$deps/zydis-source" -B "$deps/zydis-build" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$zydis" -DCMAKE_INSTALL_LIBDIR=lib \
    -DZYAN_SYSTEM_ZYCORE=ON -DZycore_DIR="$zycore" \
    -DZYDIS_BUILD_SHARED_LIB=OFF -DZYDIS_BUILD_TOOLS=OFF -DZYDIS_BUILD_EXAMPLES=OFF \
    -DZYDIS_BUILD_MAN=OFF -DZYDIS_BUILD_DOXYGEN=OFF > "$deps/zydis-configure.log"
  cmake --build "$deps/zydis-build" -j "$jobs" > "$deps/zydis-build.log"
  cmake --install "$deps/zydis-build" > "$deps/zydis-install.log"
fi

# --- qmxtrap and its tests. CTest runs the Windows programs under wine, each
# build directory with a wine prefix of its own (scripts/windows-test.sh sets
# it up).
if [ "$arch" = i686 ]; then wine_arch=win32; else wine_arch=win64; fi
emulator="env;WINEPREFIX=$build_dir/wine-prefix;WINEARCH=$wine_arch;WINEDEBUG=-all"
emulator+=";WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=;wine"
cmake -S . -B "$build_dir" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -Dzydis_DIR="$zydis/lib/cmake/zydis" -DZycore_DIR="$zycore" -Dnlohmann_json_DIR="$json_package" \
  -DQMXTRAP_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" "$@"
cmake --build "$build_dir" -j "$jobs"
