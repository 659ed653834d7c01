#!/usr/bin/env bash
# Makes docs/server-home.png: the examples added to a new store, one of them
# uploaded again with curl, the home page in headless Chromium.
#
#   scripts/server-screenshot.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
tool="$(pwd)/${1:-build}/bin/qmxtrap"
[ -x "$tool" ] || { echo "server-screenshot: no $tool (build it first)" >&2; exit 1; }
command -v chromium > /dev/null || { echo "server-screenshot: chromium is not installed" >&2; exit 1; }
server=
work="$(mktemp -d)"
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r examples "$work/examples"
cd "$work"
"$tool" --store demo.sqlite add -p examples/symbols examples/*.trp > /dev/null || true
printf 'demo-token\n' > token
chmod 600 token
"$tool" --store demo.sqlite serve --listen 127.0.0.1:0 --upload-token-file token -p examples/symbols > out.txt 2> log.txt &
server=$!
for _ in $(seq 50); do grep -q Serving out.txt 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'http://127.0.0.1:[0-9]*/' out.txt) || { echo "server-screenshot: the server did not start:" >&2; cat log.txt >&2; exit 1; }
curl --noproxy '*' -s --data-binary @examples/sample.trp -H "Authorization: Bearer $(cat token)" \
  -H "Content-Type: application/octet-stream" "${url}api/traps" > /dev/null
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
chromium --headless "${sandbox[@]}" --disable-gpu --disable-background-networking --disable-component-update \
  --disable-sync --no-first-run --no-proxy-server --user-data-dir="$work/profile" --hide-scrollbars \
  --window-size=1200,560 --screenshot="$OLDPWD/docs/server-home.png" "$url" 2> /dev/null
