# Sourced by the scripts that drive a desktop copy under Xvfb (tests/e2e/view_replay.sh,
# tests/e2e/screenshot_limit.sh,
# tests/e2e/record_desktop.sh, tests/net/desktop_session.sh): a private folder $tmp, the process
# ids in $pids that leaving the script ends (the script adds its programs there and empties it
# once it has ended them itself), and start_xvfb, which starts the X server and exports DISPLAY.
tmp=$(mktemp -d)
pids=()
xvfb=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# start_xvfb WIDTHxHEIGHTxDEPTH: an X server of that screen, with no TCP listener, as DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$tmp/display")"
}
