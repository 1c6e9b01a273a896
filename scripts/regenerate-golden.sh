#!/bin/sh
# Rewrites the reference images of tests/golden from what the tests draw now, for review by
# eye before they are committed (git diff shows which changed; look at each one). Runs the
# windowed tests of the given build folder (default build/asan) with BK_GOLDEN_REGENERATE=1.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/asan}"
cmake --build "$build" -j4
BK_GOLDEN_REGENERATE=1 ctest --test-dir "$build" -R 'WindowedHarrowgame|GLShaderMesa|SampleScene|ShadowBox' \
    --output-on-failure
git status --short tests/golden
