#!/bin/sh
# Takes the README's screenshot (docs/screenshot.png): builds the game program (optimised,
# as run-game.sh does) and runs the sample game windowed on a private Xvfb display with
# Mesa's llvmpipe and a temporary profile; the sample's start-up script saves frame 120 of
# its circling camera through saveScreenshot and ends the run.
#   scripts/take-screenshot.sh [output.png] [build folder] [further game options]
set -eu
cd "$(dirname "$0")/.."
output="${1:-docs/screenshot.png}"
build="${2:-build/release}"
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift

. scripts/ccache-env.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 3 --target harrowgame

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
scripts/run-windowed.sh "$build" 800 600 "$profile/P" -screenshot screenshot.png \
    -screenshotFrame 120 "$@"
cp "$profile/P/screenshot.png" "$output"
echo "$output"
