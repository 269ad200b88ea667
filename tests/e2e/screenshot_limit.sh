#!/usr/bin/env bash
# F12 in the desktop replay viewer under Xvfb, the program under a file-size limit as a shell's
# `ulimit -f` sets it (SIGXFSZ left at its default): the viewer must outlive the write that fails.
# Writes "status N" (the viewer's, once SIGTERM closed it; 153 when the signal ended it), then
# "names" and the pictures folder's names, one a line, to OUTPUT_FILE; the viewer's standard error
# to OUTPUT_FILE.stderr.
#
#   tests/e2e/screenshot_limit.sh ZYRN_BINARY RECORDING OUTPUT_FILE
set -euo pipefail
zyrn=$1 recording=$2 out=$3
source "$(dirname "$0")/../support/xvfb.sh"
# 2 KiB: the viewer's first replay of a short recording fits, no screenshot does.
viewer_through=(bash -c 'ulimit -f 2; exec "$@"' viewer)
start_viewer 800x600x24 "$out.stderr" --scale 2
xdotool key --window "$win" F12 2>/dev/null || true   # the window may be gone before its key-up
# The line that tells it, or the end of the program (at most 10 s).
for _ in $(seq 100); do
  [ -s "$out.stderr" ] && break
  kill -0 "$zyrnpid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$zyrnpid" 2>/dev/null || true
status=0
wait "$zyrnpid" || status=$?
pids=()
{ echo "status $status"; echo "names"; ls -A "$tmp/pictures"; } >"$out"
