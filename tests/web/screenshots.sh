#!/usr/bin/env bash
# Screenshots of the page in headless Chromium, at a phone's size with its touch controls and at a
# desktop's, after about six seconds of the game (the menu), and the same two of the replay viewer
# on a versus match, nine seconds in: docs/screenshots/web-*.png and web-viewer-*.png.
set -euo pipefail
source "$(dirname "$0")/serve.sh"
out="${1:-$top/docs/screenshots}"
# The site's files and a recording of a versus match (this program's own, from the menu to EXIT).
mkdir "$work/site"
for f in "$site"/*; do ln -s "$f" "$work/site/"; done
cat > "$work/site/versus.rec" <<'EOF'
# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0
110 tap 100 68
174 key down right
269 key down down
269 key up right
289 key down left
289 key up down
386 tap 120 160
426 tap 100 100
EOF
serve "$work/site"
sandbox=(); [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
shot() {   # NAME WIDTH,HEIGHT PIXEL-RATIO QUERY [VIRTUAL-MS]
  chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$work/profile-$1" \
    --hide-scrollbars --window-size="$2" --force-device-scale-factor="$3" \
    --virtual-time-budget="${5:-6000}" --screenshot="$out/web-$1.png" \
    "http://127.0.0.1:$port/index.html?$4" 2>/dev/null
  echo "$out/web-$1.png"
}
mkdir -p "$out"
shot phone 390,844 3 touch=1
shot desktop 1280,800 1 ""
shot viewer-phone 390,844 3 "replay=versus.rec" 9000
shot viewer-desktop 1280,800 1 "replay=versus.rec" 9000
