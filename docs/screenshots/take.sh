#!/usr/bin/env bash
# Takes the screenshots in this folder with the program itself, headless:
#   docs/screenshots/take.sh [path/to/zyrn]      (default: build/host/zyrn)
# title.png: the title with the logo at the end of its slide-in (frame 105); menu.png: the menu
# with the orbiting picture in view beside the box (menu frame 986, frame 1092); intro.png: the match intro's turning grid, reached through "Entrainement".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zyrn=${1:-$here/../../build/host/zyrn}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$zyrn" --headless --frames 1092 --dump-frame "105:$here/title.png" \
  --dump-frame "1092:$here/menu.png"

# Training is chosen in the messages of frame 110; the intro then shows its splash (frames 111
# and 112) and turns the grid from frame 113 on.
echo "110 tap 100 50" > "$work/script"
"$zyrn" --headless --script "$work/script" --frames 150 --dump-frame "140:$here/intro.png"
