#!/usr/bin/env bash
# Checks what a built tree installs and packages: cmake --install into a
# scratch prefix (the tool, the man page, the bash completion, the README and
# docs/), the man page rendered without warnings, the completion read by bash, and the Debian package made by cpack (its Depends computed
# by dpkg-shlibdeps name the Zydis run-time, its files, a working tool from
# its contents, and that apt could install it).
#
#   scripts/check_package.sh [build directory]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
for file in bin/qmxtrap share/man/man1/qmxtrap.1 share/bash-completion/completions/qmxtrap \
            share/doc/qmxtrap/README.md share/doc/qmxtrap/docs/design.md share/doc/qmxtrap/LICENSE \
            share/doc/qmxtrap/copyright share/qmxtrap/qmxtrap-report.schema.json \
            share/qmxtrap/qmxtrap-batch.schema.json share/qmxtrap/qmxtrap-store.schema.json \
            share/qmxtrap/sig_skip.txt share/qmxtrap/sig_prefix.txt; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install did not install $file"
done
# The installed tool reads the crash signature's lists installed beside it:
# one more skipped routine changes the sample's signature.
echo sql_execute >> "$scratch/prefix/share/qmxtrap/sig_skip.txt"
brief=$(TZ=UTC "$scratch/prefix/bin/qmxtrap" --brief -p examples/symbols examples/sample.trp || true)
grep -q '^Signature  ACCESS_VIOLATION_READ | QMXSRV!dispatch_request ' <<< "$brief" ||
  fail "the installed tool does not read share/qmxtrap/sig_skip.txt"
[ "$("$scratch/prefix/bin/qmxtrap" --version | head -1)" = "qmxtrap $version" ] || fail "installed --version"
warnings=$(groff -man -ww -z "$scratch/prefix/share/man/man1/qmxtrap.1" 2>&1)
[ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
grep -q "qmxtrap $version" "$scratch/prefix/share/man/man1/qmxtrap.1" || fail "the man page lacks the version"
# The completion, as bash-completion loads it, offers the long options.
offered=$(bash -c 'source "$1"; COMP_WORDS=(qmxtrap --js); COMP_CWORD=1; _qmxtrap; printf "%s\n" "${COMPREPLY[@]}"' \
  bash "$scratch/prefix/share/bash-completion/completions/qmxtrap")
grep -qx -- '--json=' <<< "$offered" || fail "the installed completion does not offer --json=: $offered"

rm -f "$build"/qmxtrap_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
deb=$(ls "$build"/qmxtrap_"$version"_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libzydis' || fail "Depends names no Zydis run-time: $depends"
echo "$depends" | grep -q 'libsqlite3' || fail "Depends names no SQLite run-time: $depends"
echo "$depends" | grep -q 'libpq5' || fail "Depends names no libpq run-time: $depends"
for field in Maintainer Description Version; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/qmxtrap ./usr/share/man/man1/qmxtrap.1 ./usr/share/doc/qmxtrap/copyright \
            ./usr/share/bash-completion/completions/qmxtrap ./usr/share/doc/qmxtrap/docs/design.md \
            ./usr/share/doc/qmxtrap/README.md ./usr/share/qmxtrap/qmxtrap-report.schema.json \
            ./usr/share/qmxtrap/qmxtrap-batch.schema.json ./usr/share/qmxtrap/qmxtrap-store.schema.json \
            ./usr/share/qmxtrap/sig_skip.txt \
            ./usr/share/qmxtrap/sig_prefix.txt; do
  echo "$contents" | grep -q " $file\$" || fail "the package lacks $file"
done
dpkg-deb -x "$deb" "$scratch/root"
[ "$("$scratch/root/usr/bin/qmxtrap" --version | head -1)" = "qmxtrap $version" ] || fail "packaged --version"
# Whether apt would install it here, its dependencies met, without installing.
apt-get install -s "$deb" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get install -s"; }
echo "check_package: $(basename "$deb") (Depends: $depends): install and package checked"
