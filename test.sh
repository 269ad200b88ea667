#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/setup.sh"
cd "${ZYRN_BUILD_DIR:-$top/build}"
ctest --no-tests=error --output-on-failure -j"$(nproc)" "$@"
