#!/usr/bin/env bash
# Sets up what playing needs on Debian 12 (only the missing packages; see tools/setup.sh), builds
# the game and starts it in a window. Options after the command go to the game (./play.sh --help).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh" play
exec "${ZYRN_BUILD_DIR:-$top/build}/host/zyrn" "$@"
