#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh"
# The browser build, for tests/web (headless Chromium against the built site).
"$top/web.sh"
export ZYRN_WEB_SITE="${ZYRN_WEB_BUILD_DIR:-$top/build-web}/site" ZYRN_WEB_REQUIRED=1
cd "${ZYRN_BUILD_DIR:-$top/build}"
ctest --no-tests=error --output-on-failure -j"$(nproc)" "$@"
