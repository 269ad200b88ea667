#!/usr/bin/env bash
# Drives the desktop replay viewer under Xvfb with xdotool: keys and clicks as a player gives them,
# each followed by the frame the viewer shows then (the last line of its --trace once it has stood
# still for a moment), one line per action: "ACTION frame N TICK CRC".
#
#   tests/e2e/view_replay.sh ZYRN_BINARY RECORDING OUTPUT_FILE
set -euo pipefail
zyrn=$1 recording=$2 out=$3 scale=2
source "$(dirname "$0")/../support/xvfb.sh"
start_viewer 1024x768x24 "$tmp/stderr" --scale $scale --trace "$tmp/trace.txt"

# The last line of the trace once it differs from $1 (the line before an action that moves the
# picture; "" for one that may not, a pause) and has not changed for 0.3 s, at most 30 s. Waiting
# for the change first keeps a seek back under load (its new copy of the program still replaying
# to the target) from being read as the frame before it.
settled() {
  local before=$1 last="" now
  for _ in $(seq 100); do
    sleep 0.3
    now=$(tail -n 1 "$tmp/trace.txt" 2>/dev/null || true)
    [ -n "$now" ] && [ "$now" != "$before" ] && [ "$now" = "$last" ] && break
    last=$now
  done
  echo "$now"
}
act() {   # act NAME COMMAND...: does it (it moves the picture), then writes "NAME <the frame shown>"
  local name=$1 before
  shift
  before=$(tail -n 1 "$tmp/trace.txt" 2>/dev/null || true)
  "$@"
  echo "$name $(settled "$before")" >>"$out"
}
pause() {   # pause NAME: Space, then writes "NAME <the frame shown>" (it may be the one before)
  key space
  echo "$1 $(settled "")" >>"$out"
}
key() { xdotool key --window "$win" "$1"; }
# A click on the bar at device-screen column X (the track runs from 6 to 234, at row 310).
bar() { xdotool mousemove --window "$win" $(($1 * scale)) $((310 * scale)) click 1; }

: >"$out"
wait_frame "$tmp/trace.txt" 30   # a second of the replay playing, then paused
pause pause
act step key period
act step key period
act back key comma
act home key Home
act right key Right
act right key Right
act left key Left
act middle bar 120
act end bar 234
act start bar 6
# 16x for about a second from the start, then paused.
for _ in 1 2 3 4; do key bracketright; done
xdotool key --window "$win" space
sleep 1
pause fast
wc -l <"$tmp/trace.txt" | sed 's/^/shown /' >>"$out"
cp "$tmp/trace.txt" "$out.trace"
key F9
# Whole clips only: each name is a link (its reservation) until its clip replaces it.
for _ in $(seq 900); do
  [ "$(find "$tmp/pictures" -maxdepth 1 -type f \( -name '*.mp4' -o -name '*.gif' \) 2>/dev/null | wc -l)" = 2 ] && break
  sleep 0.1
done
ls "$tmp/pictures" 2>/dev/null | sed 's/^/clip /' >>"$out"
import -window root "$out.png" 2>/dev/null || true
xdotool key --window "$win" F1   # help over the bar, then the window's close
sleep 0.3
kill "$zyrnpid"
wait "$zyrnpid" || true
pids=()
cat "$tmp/stderr" >&2
