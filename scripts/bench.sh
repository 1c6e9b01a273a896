#!/bin/sh
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -eu
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF \
    -DENGINE_BENCH=ON -DENGINE_D3D9=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_* build/bench/game/x86/bench_*; do
    [ -x "$b" ] || continue
    case "$b" in
    # The engine's AES has no AES-NI code: compare with OpenSSL's software AES.
    */bench_ciphers) OPENSSL_ia32cap="~0x200000000000000" "$b" "$@" ;;
    *) "$b" "$@" ;;
    esac
done
