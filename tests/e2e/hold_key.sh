#!/usr/bin/env bash
# Holds `,` (one frame back) in the desktop replay viewer under Xvfb for a second and a half, the
# X server repeating it, from the recording's last frame. Writes three lines to OUTPUT_FILE, each
# "WHEN COUNT LINE" with the count of lines of the viewer's --trace and its last line: before the
# key went down, as it came up, and once the trace has stood still for 2 s (at most 30 s).
#
#   tests/e2e/hold_key.sh ZYRN_BINARY RECORDING OUTPUT_FILE
set -euo pipefail
zyrn=$1 recording=$2 out=$3 scale=2
source "$(dirname "$0")/../support/xvfb.sh"
start_viewer 1024x768x24 "$tmp/stderr" --scale $scale --trace "$tmp/trace.txt"
state() { echo "$1 $(wc -l <"$tmp/trace.txt") $(tail -n 1 "$tmp/trace.txt")"; }
# Waits until the trace has not changed for 2 s (at most 30 s).
still() {
  local last="" now same=0
  for _ in $(seq 120); do
    sleep 0.25
    now=$(wc -l <"$tmp/trace.txt" 2>/dev/null || echo 0)
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
    [ "$same" -ge 8 ] && break
    last=$now
  done
}
sleep 1
xdotool key --window "$win" space                                 # paused
xdotool mousemove --window "$win" $((234 * scale)) $((310 * scale)) click 1   # the last frame
still
state before >"$out"
xdotool keydown comma
sleep 1.5
xdotool keyup comma
state released >>"$out"
still
state settled >>"$out"
kill "$zyrnpid"
wait "$zyrnpid" || true
pids=()
cat "$tmp/stderr" >&2
