#!/usr/bin/env bash
# Records the desktop session that tests/e2e/desktop_replay_test.cpp replays headless: the desktop
# host under Xvfb, driven by real key presses and clicks (xdotool) through the menu and one match
# of each mode, then EXIT. Writes tests/e2e/desktop/recording.txt (--record) and
# tests/e2e/desktop/frames.txt (the "frame N TICK CRC" lines of its --trace).
#
#   tests/e2e/record_desktop.sh [--short] [ZYRN_BINARY] [OUTPUT_DIR]
#
# --short: a session of a few seconds (60 fps, 240 frames, scale 3, the wide16 device) that
# tests/e2e/desktop_replay_test.cpp records and replays in the same test.
#
# Needs Xvfb and xdotool (tools/setup.sh installs them). The session follows real time, so two
# recordings differ in where the events fall; each replays exactly.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
short=0
if [ "${1:-}" = --short ]; then short=1; shift; fi
zyrn=${1:-$top/build/host/zyrn}
out=${2:-$top/tests/e2e/desktop}
scale=2
options=()
if ((short)); then scale=3; options=(--fps 60 --frames 240 --device wide16); fi
source "$top/tests/support/xvfb.sh"
start_xvfb 1280x1024x24
mkdir -m 700 "$tmp/instances"

"$zyrn" --scale "$scale" --mute "${options[@]}" --instance-dir "$tmp/instances" \
  --record "$tmp/recording.txt" --trace "$tmp/trace.txt" &
zyrnpid=$!
pids=("$zyrnpid")
win=$(timeout 20 xdotool search --sync --name '^ZYRN$' | head -1)
# The pointer over the window gives it the keyboard (Xvfb has no window manager).
xdotool mousemove --window "$win" 240 320

# A click at device-screen pixel (X, Y).
tap() { xdotool mousemove --window "$win" $(($1 * scale)) $(($2 * scale)) click 1; }
# A key held for a moment, as a player presses it.
press() { xdotool keydown "$1"; sleep 0.08; xdotool keyup "$1"; }

if ((short)); then
  # A key in the title, the slide-in (about 1.8 s at 60 fps), the menu's training item, keys in
  # the intro's waits, then the run ends at frame 240. Each waits for its frame in the trace.
  wait_frame "$tmp/trace.txt" 30; press Left
  wait_frame "$tmp/trace.txt" 144; tap 100 50
  wait_frame "$tmp/trace.txt" 162; press Right
  wait_frame "$tmp/trace.txt" 174; press Down
else
sleep 5                        # the title and the logo's slide-in, then the menu

# Training: right, down, left, up until the cycle runs into its trail or the edge.
tap 100 50; sleep 3.5
press Right; sleep 1.2; press Down; sleep 1.0; press Left; sleep 1.0; press Up; sleep 3
tap 120 160; sleep 1.5; tap 120 160; sleep 1.5   # the end screen, then back to the menu

# One player against the computer.
tap 100 68; sleep 3.5
press Right; sleep 1.5; press Down; sleep 1.0; press Left; sleep 3
tap 120 160; sleep 1.5; tap 120 160; sleep 1.5

# Two players: the arrows and W S A D.
tap 100 84; sleep 3.5
press Right; sleep 0.3; press s; sleep 0.8; press Down; sleep 0.5; press d; sleep 0.8
press Left; sleep 0.4; press w; sleep 3
tap 120 160; sleep 1.5; tap 120 160; sleep 1.5

tap 100 100                    # EXIT
fi
for _ in $(seq 400); do kill -0 "$zyrnpid" 2>/dev/null || break; sleep 0.05; done
wait "$zyrnpid"
pids=()

mkdir -p "$out"
cp "$tmp/recording.txt" "$out/recording.txt"
grep '^frame ' "$tmp/trace.txt" > "$out/frames.txt"
echo "record_desktop: $(grep -vc '^#' "$out/recording.txt") events, $(wc -l < "$out/frames.txt") frames in $out"
