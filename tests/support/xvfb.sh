# Sourced by the scripts that drive a desktop copy under Xvfb (tests/e2e/view_replay.sh,
# tests/e2e/hold_key.sh, tests/e2e/screenshot_limit.sh, tests/e2e/record_desktop.sh,
# tests/net/desktop_session.sh): a private folder $tmp, the process ids in $pids that leaving the
# script ends (the script adds its programs there and empties it once it has ended them itself),
# start_xvfb, which starts the X server and exports DISPLAY, start_viewer, the opening of the
# scripts that drive the desktop replay viewer, and the waits on what a copy's --trace shows (its frame counter, its lines), each with a bound, so
# that a script acts on the game's state rather than on a guess of how long it takes.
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

# start_viewer SCREEN STDERR ARGS...: an X server of SCREEN (start_xvfb), the private folders
# "$tmp/instances" (the viewer's --instance-dir) and "$tmp/pictures" (its XDG_PICTURES_DIR), then
# the desktop replay viewer of "$recording", "$zyrn" --replay "$recording" --mute ARGS..., in the
# background on that server whatever the caller chose for SDL_VIDEODRIVER, its standard error to
# STDERR, as $zyrnpid (in $pids); run through the command in the array $viewer_through when the
# script set one (a shell that sets a limit first, say). Waits, at most 20 s, for its window
# "ZYRN replay", $win, and moves the pointer over it, which gives it the keyboard.
viewer_through=()
start_viewer() {
  local screen=$1 err=$2
  shift 2
  start_xvfb "$screen"
  mkdir -m 700 "$tmp/instances" "$tmp/pictures"
  export XDG_PICTURES_DIR="$tmp/pictures"
  unset SDL_VIDEODRIVER
  "${viewer_through[@]}" "$zyrn" --replay "$recording" --mute --instance-dir "$tmp/instances" "$@" \
    2>"$err" &
  zyrnpid=$!
  pids=("$zyrnpid")
  win=$(timeout 20 xdotool search --sync --name '^ZYRN replay$' | head -1)
  xdotool mousemove --window "$win" 240 100
}

# last_frame TRACE: N of the trace's last "frame N TICK CRC" line (0 before the first).
last_frame() {
  awk '$1 == "frame" { n = $2 } END { print n + 0 }' "$1" 2>/dev/null || echo 0
}

# wait_frame TRACE N [SECONDS]: until the trace has reached frame N (at most SECONDS, 30 by
# default); fails, saying where it stood, when the time is up or the copy ended (its "exit" line).
wait_frame() {
  local trace=$1 n=$2 until=$((SECONDS + ${3:-30}))
  while (($(last_frame "$trace") < n)); do
    if ((SECONDS >= until)) || grep -q '^exit ' "$trace" 2>/dev/null; then
      echo "$trace never reached frame $n (it is at $(last_frame "$trace"))" >&2
      return 1
    fi
    sleep 0.02
  done
}

# wait_lines TRACE TEXT COUNT BY_FRAME: until the trace holds COUNT lines that contain TEXT; fails
# once it has passed frame BY_FRAME without them (the game is the same at every speed: what did
# not come by then never comes), when the copy ended, or after 60 s.
wait_lines() {
  local trace=$1 text=$2 count=$3 by=$4 until=$((SECONDS + 60)) n
  while n=$(grep -c -F -- "$text" "$trace" 2>/dev/null) || true; ((${n:-0} < count)); do
    if (($(last_frame "$trace") > by)) || ((SECONDS >= until)) ||
      grep -q '^exit ' "$trace" 2>/dev/null; then
      echo "$trace held $n lines of '$text', not $count, by frame $(last_frame "$trace")" >&2
      return 1
    fi
    sleep 0.02
  done
}
