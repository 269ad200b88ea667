#!/usr/bin/env bash
# Two desktop copies under Xvfb in one network session, played with real clicks and keys
# (xdotool): the host taps the two-player item and steers yellow with the arrows, the guest steers
# blue with its S and D; the match runs into a crash, the host taps the end screen, and both end
# at --frames. Writes each copy's trace, recording and stderr into OUTPUT_DIR (the test compares).
#
#   tests/net/desktop_session.sh ZYRN_BINARY OUTPUT_DIR
set -euo pipefail
zyrn=$1
out=$2
mkdir -p "$out"
source "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 1024x768x24
mkdir -m 700 "$tmp/host" "$tmp/guest"
common=(--scale 1 --mute --fps 60 --frames 1000)

"$zyrn" "${common[@]}" --host 0 --instance-dir "$tmp/host" --trace "$out/host.trace" \
  --record "$out/host.rec" 2>"$out/host.err" &
pids+=($!)
hostwin=$(timeout 20 xdotool search --sync --name '^ZYRN$' | head -1)
port=""
for _ in $(seq 200); do
  port=$(grep -o 'UDP port [0-9]*' "$out/host.err" | grep -o '[0-9]*$' || true)
  [ -n "$port" ] && break
  sleep 0.05
done
"$zyrn" "${common[@]}" --join "127.0.0.1:$port" --instance-dir "$tmp/guest" \
  --trace "$out/guest.trace" --record "$out/guest.rec" 2>"$out/guest.err" &
pids+=($!)
guestwin=""
for _ in $(seq 200); do
  guestwin=$(xdotool search --name '^ZYRN$' | grep -v "^$hostwin\$" | head -1 || true)
  [ -n "$guestwin" ] && break
  sleep 0.05
done
# Side by side; each gets the keyboard (focus) before its keys: Xvfb has no window manager.
moved() {   # moved WINDOW X: until the window stands at column X (at most 10 s)
  for _ in $(seq 500); do
    xdotool getwindowgeometry "$1" | grep -q "Position: $2," && return 0
    sleep 0.02
  done
  echo "window $1 never moved to column $2" >&2
  return 1
}
xdotool windowmove "$hostwin" 0 0
xdotool windowmove "$guestwin" 400 0
moved "$hostwin" 0
moved "$guestwin" 400

on() { xdotool mousemove --window "$1" 120 300; xdotool windowfocus --sync "$1"; }
tap() { xdotool mousemove --window "$hostwin" "$1" "$2" click 1; }
press() { xdotool keydown "$1"; sleep 0.08; xdotool keyup "$1"; }

# Each step waits for the frame the host's trace shows (both copies play the same frames): the
# menu after the title and the slide-in, the match's start (the mode's second cycle.wav), the
# players' turns some frames into it, the crash (cycledead.wav), the end screen a second later.
trace=$out/host.trace
wait_frame "$trace" 180
tap 100 84
wait_lines "$trace" "Sample_Load -2 /Program Files/Zyrn/cycle.wav" 2 $(($(last_frame "$trace") + 300))
start=$(last_frame "$trace")
wait_frame "$trace" $((start + 10)); on "$hostwin"; press Right
wait_frame "$trace" $((start + 28)); on "$guestwin"; press s
wait_frame "$trace" $((start + 64)); on "$hostwin"; press Down
wait_frame "$trace" $((start + 94)); on "$guestwin"; press d
wait_lines "$trace" "Sample_Load -2 /Program Files/Zyrn/cycledead.wav" 1 $((start + 600))
wait_frame "$trace" $(($(last_frame "$trace") + 60))
tap 120 160                          # the end screen, back to the menu
for p in "${pids[@]}"; do
  for _ in $(seq 600); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=$?; done
pids=()
exit $status
