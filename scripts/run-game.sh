#!/bin/sh
# Builds the game program and its launcher (optimised) and runs the sample game from the
# built game folder: windowed when a display is there, else as a dedicated server
# (-server). Extra arguments go to the game; Ctrl+C ends a server cleanly.
set -eu
cd "$(dirname "$0")/.."

. scripts/ccache-env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target harrowgame harrowstart

game=build/release/game/x86/harrowgame
if [ -z "${DISPLAY:-}" ]; then
    exec "$game" -server "$@"
fi
exec "$game" "$@"
