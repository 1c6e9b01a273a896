#!/bin/sh
# Makes the README's picture of the yard's gate (docs/gate.png): the windowed game under Xvfb
# at 400 x 300 photographs the gate before its push, swinging, stopped and 30 frames later
# (-gateScreenshots), and the four frames are set in a grid with a white margin.
#   scripts/take-gate-picture.sh [output.png] [build folder]
set -eu
cd "$(dirname "$0")/.."
output="${1:-docs/gate.png}"
build="${2:-build/release}"

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
scripts/run-windowed.sh "$build" 400 300 "$profile/P" -physicsYard -view 7 -gateScreenshots gate

/usr/bin/python3 - "$profile/P" "$output" <<'PY'
import sys
from PIL import Image
folder, output = sys.argv[1], sys.argv[2]
frames = [Image.open(f"{folder}/gate-{n}.png").convert("RGB")
          for n in ("before", "swinging", "stopped", "later")]
width, height = frames[0].size
margin = 4
grid = Image.new("RGB", (2 * width + 4 * margin, 2 * height + 4 * margin), "white")
for i, frame in enumerate(frames):
    grid.paste(frame, (margin + (i % 2) * (width + 2 * margin),
                       margin + (i // 2) * (height + 2 * margin)))
grid.save(output)
PY
echo "$output"
