# Sourced by the scripts that open the built page in a browser outside the tests
# (tests/web/measure.sh, tests/web/screenshots.sh): $top, the checkout; $site, the browser build's
# site; $work, a private folder removed on leaving; and serve FOLDER, which serves the folder over
# HTTP on a free port of 127.0.0.1, $port, until the script ends.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
site="${ZYRN_WEB_SITE:-${ZYRN_WEB_BUILD_DIR:-$top/build-web}/site}"
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

serve() {
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >"$work/server.log" 2>/dev/null &
  server=$!
  for _ in $(seq 50); do grep -q port "$work/server.log" && break; sleep 0.1; done
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log")
}
