#!/bin/sh
# Builds the benchmarks optimised, without sanitizers, and runs them: every program, or the
# ones named first. --help says how, without building anything; --processes N compares
# engine and reference over N processes.
set -eu
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
Usage: scripts/bench.sh [PROGRAM...] [OPTION...]
       scripts/bench.sh --processes N [--markdown] [--per-call] [PROGRAM...]

Builds the benchmark programs of bench/ optimised (Release, no sanitizers) in build/bench
and runs them; each times the engine's routine and a reference library side by side.

PROGRAM   a program to build and run, named as its source bench/bench_NAME.cpp: NAME or
          bench_NAME. Without one, every program is built and run.
OPTION    passed on to each program (Google Benchmark), for example:
            --benchmark_filter=REGEX       run only the benchmarks whose name matches
            --benchmark_list_tests         list the benchmarks instead of running them
            --benchmark_repetitions=N      repeat each and report mean, median, deviation
            --benchmark_min_time=SECONDS   run each for at least this long
            --benchmark_format=json        machine-readable results

Examples:
  scripts/bench.sh checksums                       CRC-64, MD5 and LZMA decoding
  scripts/bench.sh main_loop --benchmark_filter=FramePacing
  scripts/bench.sh --benchmark_list_tests          every benchmark's name
  xvfb-run -a scripts/bench.sh opengl cg_quality   the ones that need a display

--processes N runs each program (or those named) in N processes, each in a random
interleaved order of its benchmarks, and prints every comparison of bench/comparisons.txt
as the median ratio of the engine's time to the reference's with its range over the
processes (below 1 the engine is faster); --markdown prints a table, --per-call adds the
median time per call of both sides (benchmarks that count calls, such as script_api).

A built program can also be run directly: build/bench/bench/bench_NAME [OPTION...].

Programs:
EOF
    for source in bench/bench_*.cpp; do
        name=${source#bench/bench_}
        echo "  ${name%.cpp}"
    done
}

for argument in "$@"; do
    case "$argument" in
    -h | --help)
        usage
        exit 0
        ;;
    esac
done

processes=""
if [ "${1:-}" = --processes ]; then
    processes=${2:?--processes needs a count}
    shift 2
fi
markdown=""
if [ "${1:-}" = --markdown ]; then
    markdown=--markdown
    shift
fi
perCall=""
if [ "${1:-}" = --per-call ]; then
    perCall=--per-call
    shift
fi

programs=""
while [ $# -gt 0 ]; do
    case "$1" in
    -*) break ;;
    esac
    name=${1#bench_}
    if [ ! -f "bench/bench_$name.cpp" ]; then
        echo "Error: no benchmark program '$1' (scripts/bench.sh --help lists them)" >&2
        exit 2
    fi
    programs="$programs bench_$name"
    shift
done

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF \
    -DENGINE_BENCH=ON -DENGINE_D3D9=ON >/dev/null
if [ -n "$programs" ]; then
    # shellcheck disable=SC2086 # one target per word
    cmake --build build/bench -j "$(nproc)" --target $programs
else
    cmake --build build/bench -j "$(nproc)"
    programs=$(cd build/bench/bench && ls bench_*)
    # The sample frame benchmark lives in the game folder, beside harrowgame.
    programs="$programs $(cd build/bench/game/x86 2>/dev/null && ls bench_* 2>/dev/null || true)"
fi
if [ -n "$processes" ]; then
    # shellcheck disable=SC2086 # one program per word
    exec python3 scripts/bench-processes.py build/bench "$processes" $markdown $perCall $programs
fi
for program in $programs; do
    b=build/bench/bench/$program
    [ -x "$b" ] || b=build/bench/game/x86/$program
    if [ -x "$b" ]; then "$b" "$@"; fi
done
