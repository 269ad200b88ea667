#!/usr/bin/env bash
# Figures of the web version, one run each (not a test: timings never are): the site's size, the
# time from opening the page to its first frame, and the browser's cost of a frame beside the
# native headless host's, both unpaced on the same script. Needs ./web.sh and the native build.
set -euo pipefail
source "$(dirname "$0")/serve.sh"
zyrn="${ZYRN_BUILD_DIR:-$top/build}/host/zyrn"

echo "site: $site"
for f in zyrn.wasm zyrn.data index.html page.css $(cd "$site" && ls -- *.js); do
  printf '  %-10s %9d bytes  (%d gzipped)\n' "$f" "$(stat -c %s "$site/$f")" "$(gzip -9c "$site/$f" | wc -c)"
done
printf '  %-10s %9d bytes\n' total "$(cat "$site"/* | wc -c)"

# The whole-program tests' trip into training and back, then EXIT, as the script of both runs.
script="110 tap 100 50"$'\n'
for f in $(seq 140 30 1000); do script+="$f tap 20 200"$'\n'; done
for f in $(seq 1100 30 2000); do script+="$f tap 100 100"$'\n'; done
for f in "$site"/*; do ln -s "$f" "$work/"; done
printf '%s' "$script" > "$work/trip.txt"
serve "$work"

first=$(printf 'wait-frames 1\nprint document.getElementById("stats").textContent\n' |
  python3 "$top/tests/web/drive.py" "http://127.0.0.1:$port/index.html" | sed -n 's/^value: //p')
echo "opening the page to its first frame (interactive): $first"
stats=$(printf 'wait-done\nprint document.getElementById("stats").textContent\n' |
  python3 "$top/tests/web/drive.py" "http://127.0.0.1:$port/index.html?script=trip.txt&frames=3000" |
  sed -n 's/^value: //p')
echo "browser, scripted run (unpaced): $stats"
start=$(date +%s.%N)
"$zyrn" --headless --script "$work/trip.txt" --frames 3000 --trace "$work/native.txt"
end=$(date +%s.%N)
frames=$(grep -c '^frame ' "$work/native.txt")
python3 -c "print('native headless: %d frames, %.4f ms a frame (whole process)' % ($frames, ($end - $start) * 1000 / $frames))"
