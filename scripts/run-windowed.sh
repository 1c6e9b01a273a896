#!/bin/sh
# Runs the built game program windowed on a private Xvfb display with Mesa's llvmpipe, with a
# window of the given size, no sound, and the profile folder PROFILE (made or overwritten:
# its settings are newer than the program's, so that the game asks nothing).
#   scripts/run-windowed.sh BUILD WIDTH HEIGHT PROFILE [game options]
set -eu
build="$1"
width="$2"
height="$3"
profile="$4"
shift 4
mkdir -p "$profile"
sed -e "s|<width>1024</width>|<width>$width</width>|" -e "s|<height>768</height>|<height>$height</height>|" \
    -e 's|<audio enable="true"|<audio enable="false"|' "$build/game/game.xml" >"$profile/game.xml"
LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe ASAN_OPTIONS=detect_leaks=0 \
    timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/game/x86/harrowgame" -profile "$profile" "$@"
