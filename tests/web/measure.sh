#!/usr/bin/env bash
# Figures of the web version, one run each (not a test: timings never are): the site's size, the
# time from opening the page to its first frame, the browser's cost of a frame beside the
# native headless host's, both unpaced on the same script, and the cost of one of the page's
# checkpoints of the device (time and memory, as multiples of one screen's copy). Needs ./web.sh
# and the native build.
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

# One checkpoint of the page's device (host/web/checkpoints.js: a copy of the instance's whole
# memory and the few values outside it), saved at every frame and restored at every frame but the
# first of a sync test (?sync-test=1) of the same trip, as multiples of one screen's copy
# (240x320x2 bytes, copied the same way, a typed array's set).
figures=$(printf 'wait-done\nprint document.getElementById("stats").textContent\n' |
  python3 "$top/tests/web/drive.py" "http://127.0.0.1:$port/index.html?script=trip.txt&frames=600&sync-test=1" |
  sed -n 's/^value: //p')
python3 - "$figures" <<'PY'
import json, sys
lines = json.loads(sys.argv[1]).splitlines()
print("browser, sync-test=1 on 600 frames of the trip: " + lines[0])
f = dict(l.split(" ", 1) for l in lines[1:] if " " in l)
screen_bytes = 240 * 320 * 2
copy = float(f["screen-copy-ms"])
size = int(f["checkpoint-bytes"])
for what in ("save", "restore"):
    ms = float(f["checkpoint-%s-ms" % what])
    print("  a checkpoint's %-7s %.3f ms = %.0f screen copies (one screen: %.4f ms)" %
          (what, ms, ms / copy if copy else 0, copy))
print("  a checkpoint's memory: %d bytes = %.1f screens" % (size, size / screen_bytes))
PY

# The replay viewer's seeks on the trip's recording: the first seek forward (the run passing the
# frames unpaced, keeping a checkpoint every 5 s), then seeks back and forward, each landing from
# the nearest checkpoint before it. Timed in the page, from the seek to its frame's line in the
# trace.
"$zyrn" --headless --script "$work/trip.txt" --frames 3000 --record "$work/trip.rec" > /dev/null
seek() {
  printf "js window.t0 = performance.now(); window.t1 = 0; new MutationObserver((m, o) => { if (document.getElementById('trace').textContent.trim().split('\\\\n').pop().startsWith('frame %d ')) { window.t1 = performance.now(); o.disconnect(); } }).observe(document.getElementById('trace'), { childList: true }); zyrnSeek(%d)\nwait-for window.t1 > 0\nprint ['%s', %d, window.t1 - window.t0, window.zyrnViewer.restores]\n" "$1" "$1" "$2" "$1"
}
{
  printf 'wait-for window.zyrnViewer && window.zyrnViewer.scanned\nkey KeyK\n'
  seek 1000 "first forward to"; seek 500 "back to"; seek 2 "back to"; seek 900 "forward to"
  seek 1001 "forward to"; seek 1089 "forward (no checkpoint between) to"
  printf 'print [window.zyrnViewer.checkpoints, window.zyrnViewer.checkpointBytes]\n'
} | python3 "$top/tests/web/drive.py" "http://127.0.0.1:$port/index.html?replay=trip.rec" |
  sed -n 's/^value: //p' | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin]
for what, frame, ms, restores in rows[:-1]:
    print("viewer: %s frame %d: %.0f ms (restores so far %d)" % (what, frame, ms, restores))
count, size = rows[-1]
print("viewer: %d checkpoints, %d bytes (%.1f screens)" % (count, size, size / (240 * 320 * 2)))'

# Opening a 10-minute recording in the viewer (the training session's first 18,000 frames): the
# time from opening the page to its first frame (as the driver sees it, polling every 50 ms) and to
# the scan's end, then seeks into the part scanned (timed as above): one while the scan goes on
# (back to the frame before a checkpoint, the scan past frame 6000), then, the scan over, forward
# to the middle and near the end, back to the frame before a checkpoint (the most a seek runs
# unpaced: 10 s of play at this length, the spacing doubled once past 64 checkpoints), back to
# the start and to the end.
"$zyrn" --headless --script "$top/bench/sessions/training.txt" --frames 18000 \
  --record "$work/long.rec" --instance-dir "$work/long" > /dev/null
{
  printf 'wait-for window.zyrnViewer && window.zyrnViewer.frame >= 1\n'
  printf 'print ["first", performance.now(), "firstShown" in window.zyrnViewer ? window.zyrnViewer.firstShown : window.zyrnViewer.length]\n'
  printf 'wait-for window.zyrnViewer.scannedTo >= 6000 || window.zyrnViewer.scanned\n'
  seek 5850 "during the scan, back to"
  printf 'wait-for window.zyrnViewer.scanned\nprint ["scanned", performance.now(), window.zyrnViewer.length]\nkey KeyK\n'
  seek 9000 "forward to"; seek 17000 "forward to"; seek 600 "back to"; seek 2 "back to"; seek 18000 "to the end,"
  printf 'print [window.zyrnViewer.checkpoints, window.zyrnViewer.checkpointBytes]\n'
} | python3 "$top/tests/web/drive.py" "http://127.0.0.1:$port/index.html?replay=long.rec" |
  sed -n 's/^value: //p' | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin]
(_, first, scanned_then), during, (_, scanned, length) = rows[0], rows[1], rows[2]
print("viewer, a 10-minute recording (%d frames): first frame seen %.0f ms after opening the page "
      "(%d frames scanned as it showed), the scan over at %.0f ms" % (length, first, scanned_then, scanned))
for what, frame, ms, restores in [during] + rows[3:-1]:
    print("viewer: %s frame %d: %.0f ms (restores so far %d)" % (what, frame, ms, restores))
count, size = rows[-1]
print("viewer: %d checkpoints, %d bytes (%.1f screens)" % (count, size, size / (240 * 320 * 2)))'
