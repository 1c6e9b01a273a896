#!/bin/sh
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -eu
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF \
    -DENGINE_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
    [ -x "$b" ] && "$b" "$@"
done
