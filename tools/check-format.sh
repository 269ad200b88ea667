#!/usr/bin/env bash
# Checks that every C++ file of the project is laid out as .clang-format says (./test.sh runs it
# before the tests). Prints the files that are not, and the command that formats them; status 1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mapfile -d '' files < <(find . \( -path ./.git -o -path './build' -o -path './build-*' \) -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -type f -print0 | sort -z)
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("${f#./}")
done
if ((${#bad[@]})); then
  echo "check-format: ${#bad[@]} file(s) not as .clang-format lays them out: ${bad[*]}" >&2
  echo "check-format: clang-format -i ${bad[*]}" >&2
  exit 1
fi
