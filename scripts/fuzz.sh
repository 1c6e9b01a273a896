#!/bin/sh
# Builds one libFuzzer harness of tests/fuzz with clang and runs it for a given time.
#   scripts/fuzz.sh fuzz_y3d_loader [seconds] [more libFuzzer options...]
# The corpus grows in build/fuzz/corpus/<harness> (or in $FUZZ_CORPUS); crashing inputs land
# in build/fuzz/findings/<harness>. FUZZ_BYTES_ONLY=1 runs a harness that has a mutator of
# its own with libFuzzer's byte mutation alone; FUZZ_TIMEOUT gives the seconds after which
# one input counts as a hang (10, or 30 for the harnesses whose kept inputs are heavy but
# bounded: instrumented, the Y3D loader's scenes of 2^21 triangles take up to 15 s and a
# foliage layer of one-pixel cells of 256 x 256 blocks 12 s). The harness's kept inputs,
# seeds, sample files and dictionary, as scripts/fuzz-inputs.sh names them, are used when
# they exist.
set -eu
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: $0 fuzz_<name> [seconds] [libFuzzer options...]" >&2; exit 2; }
harness=$1
seconds=${2:-600}
[ $# -ge 2 ] && shift 2 || shift 1
[ -f "tests/fuzz/$harness.cpp" ] || { echo "Error: no harness tests/fuzz/$harness.cpp" >&2; exit 2; }

build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
    # -O1 keeps the instrumented code fast enough to fuzz while asserts stay on.
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DENGINE_FUZZ=ON -DENGINE_TESTS=OFF \
        -DENGINE_D3D9=ON >/dev/null
fi
# Runs started side by side build one at a time.
mkdir -p "$build"
flock "$build/.build-lock" cmake --build "$build" -j "${FUZZ_JOBS:-3}" --target "$harness"

corpus=${FUZZ_CORPUS:-$build/corpus/$harness}
findings=$build/findings/$harness
mkdir -p "$corpus" "$findings"
case $harness in
    fuzz_y3d_loader | fuzz_foliage_elements) timeout=${FUZZ_TIMEOUT:-30} ;;
    *) timeout=${FUZZ_TIMEOUT:-10} ;;
esac
set -- -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@"

dictionary=$(scripts/fuzz-inputs.sh --dictionary "$harness")
[ -n "$dictionary" ] && set -- -dict="$dictionary" "$@"

# Its inputs (scripts/fuzz-inputs.sh) are seeds: folders as they are, single files (the sample
# game's) copied into one folder, named after their paths: two folders may hold files of one
# name.
sampleSeeds=$build/sample-seeds/$harness
rm -rf "$sampleSeeds"
mkdir -p "$sampleSeeds"
seeds=$sampleSeeds
for input in $(scripts/fuzz-inputs.sh "$harness"); do
    if [ -d "$input" ]; then
        seeds="$seeds $input"
    else
        cp "$input" "$sampleSeeds/$(echo "$input" | tr / _)"
    fi
done

# UndefinedBehaviorSanitizer's findings stop the run like AddressSanitizer's, with the stack.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# shellcheck disable=SC2086
exec "$build/tests/fuzz/$harness" "$@" "$corpus" $seeds
