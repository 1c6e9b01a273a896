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
mkdir "$profile/P"
# The profile's settings, newer than the program's so that the game asks nothing: an
# 800 x 600 window, no sound.
sed -e 's|<width>1024</width>|<width>800</width>|' -e 's|<height>768</height>|<height>600</height>|' \
    -e 's|<audio enable="true"|<audio enable="false"|' "$build/game/game.xml" >"$profile/P/game.xml"

LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe ASAN_OPTIONS=detect_leaks=0 \
    timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/game/x86/harrowgame" -profile "$profile/P" -screenshot screenshot.png \
    -screenshotFrame 120 "$@"
cp "$profile/P/screenshot.png" "$output"
echo "$output"
