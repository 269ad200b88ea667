#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and starts ZYRN in a window.
# Options after the command go to the game (see ./play.sh --help).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh" --target zyrn > /dev/null
exec "${ZYRN_BUILD_DIR:-$top/build}/host/zyrn" "$@"
