#!/bin/sh
# Builds the engine with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test, then builds and runs the concurrency tests under ThreadSanitizer. The benchmarks are
# built beside the AddressSanitizer tests (not run) so that they keep compiling.
set -eu
cd "$(dirname "$0")/.."

JOBS=$(nproc)
. scripts/ccache-env.sh
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

build_and_test() {
    dir=$1
    sanitizer=$2
    bench=$3
    # Line tables only (-g1): the sanitizers' reports still name file and line, and the
    # build compiles and links markedly faster than with full debug information.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENGINE_SANITIZE="$sanitizer" \
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DENGINE_TESTS=ON -DENGINE_BENCH="$bench" -DENGINE_D3D9=ON >/dev/null
    cmake --build "$dir" -j "$JOBS"
    # Only a failure in LeakSanitizer's tracer is run a second time, and listed at the end.
    python3 scripts/run-tests.py "$dir" "$JOBS"
}

# The folders of src/ must form a stack (docs/architecture.md).
python3 scripts/check-layers.py

# CMake's default generator (Unix Makefiles) makes no folder for a custom command's output,
# unlike Ninja: the generated header, built alone from a folder without it, keeps the build
# working with both.
cmake -S . -B build/makefiles -G "Unix Makefiles" -DENGINE_TESTS=OFF -DENGINE_BENCH=OFF >/dev/null
rm -rf build/makefiles/generated
cmake --build build/makefiles --target text_filter_words

build_and_test build/asan asan ON
build_and_test build/tsan tsan OFF
