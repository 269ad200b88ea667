#!/bin/sh
# The desktop measurement under Xvfb (see bench/README.md): bench/desktop.sh [BINARY...] [--help]
exec python3 "$(dirname "$0")/desktop.py" "$@"
