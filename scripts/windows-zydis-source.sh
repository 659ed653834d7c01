#!/usr/bin/env bash
# Unpacks the source of Debian's Zydis package into the directory given as the
# only argument (kept when it is there already). The source comes through
# apt-get from the Debian mirror that apt already uses: a deb-src entry for it
# is added in a file of its own when apt has none.
set -euo pipefail
target="$1"
[ -f "$target/CMakeLists.txt" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The deb-src twin of the first Debian entry apt uses (deb822 or one-line form).
has_deb_src() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -qE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])'
}
add_deb_src() {
  local stanza
  stanza="$(awk '
    BEGIN { RS = ""; FS = "\n" }
    /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && /(^|\n)URIs:/ && !/-security/ { print; exit }
  ' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
  if [ -n "$stanza" ]; then
    printf '%s\n' "$stanza" | grep -v '^#' | sed -E 's/^Types:.*/Types: deb-src/' |
      $sudo tee /etc/apt/sources.list.d/qmxtrap-deb-src.sources > /dev/null
    return
  fi
  local line
  line="$(grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list 2>/dev/null |
    grep -v -- '-security' | head -1 || true)"
  if [ -z "$line" ]; then
    echo "no Debian entry in the apt sources to add a deb-src entry for" >&2
    exit 1
  fi
  printf '%s\n' "$line" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' |
    $sudo tee /etc/apt/sources.list.d/qmxtrap-deb-src.list > /dev/null
}

if ! has_deb_src; then
  add_deb_src
  $sudo apt-get update
fi

download="$(dirname "$target")/zydis-download"
rm -rf "$download"
mkdir -p "$download"
(cd "$download" && apt-get source --download-only zydis)
# The upstream tarball is the whole source; Debian's patches touch only its README.
rm -rf "$target"
mkdir -p "$target"
tar -xzf "$download"/zydis_*.orig.tar.gz -C "$target" --strip-components=1
