#!/usr/bin/env bash
# Sets up what the tests need on Debian 12 (the play set and the test set; see tools/setup.sh),
# builds everything and runs the whole test suite. Options after the command go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh" test
# The browser build, for tests/web (headless Chromium against the built site): off until the
# browser host follows the hosts' new shape.
# "$top/web.sh"
# export ZYRN_WEB_SITE="${ZYRN_WEB_BUILD_DIR:-$top/build-web}/site" ZYRN_WEB_REQUIRED=1
cd "${ZYRN_BUILD_DIR:-$top/build}"
ctest --no-tests=error --output-on-failure -j"$(nproc)" "$@"
