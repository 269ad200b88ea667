#!/usr/bin/env bash
# Screenshots of the page in headless Chromium, at a phone's size with its touch controls and at a
# desktop's, after about six seconds of the game (the menu): docs/screenshots/web-*.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
site="${ZYRN_WEB_SITE:-${ZYRN_WEB_BUILD_DIR:-$top/build-web}/site}"
out="${1:-$top/docs/screenshots}"
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" > "$work/server.log" 2>/dev/null &
server=$!
for _ in $(seq 50); do grep -q port "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log")
sandbox=(); [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
shot() {   # NAME WIDTH,HEIGHT PIXEL-RATIO QUERY
  chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$work/profile-$1" \
    --hide-scrollbars --window-size="$2" --force-device-scale-factor="$3" \
    --virtual-time-budget=6000 --screenshot="$out/web-$1.png" \
    "http://127.0.0.1:$port/index.html?$4" 2>/dev/null
  echo "$out/web-$1.png"
}
mkdir -p "$out"
shot phone 390,844 3 touch=1
shot desktop 1280,800 1 ""
