#!/bin/sh
# Builds the benchmarks optimised, without sanitizers, and runs them. With
# "--processes N [program ...]" it runs each program (or those named) in N processes and
# prints every comparison of bench/comparisons.txt as its median ratio and range.
set -eu
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF \
    -DENGINE_BENCH=ON -DENGINE_D3D9=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
if [ "${1:-}" = --processes ]; then
    shift
    exec python3 scripts/bench-processes.py build/bench "$@"
fi
for b in build/bench/bench/bench_*; do
    if [ -x "$b" ]; then "$b" "$@"; fi
done
