#!/bin/sh
# Builds one libFuzzer harness of tests/fuzz with clang and runs it for a given time.
#   scripts/fuzz.sh fuzz_y3d_loader [seconds] [more libFuzzer options...]
# The corpus grows in build/fuzz/corpus/<harness>; crashing inputs land in
# build/fuzz/findings/<harness>. The sample game's files of the harness's format, seeds
# (tests/fuzz/<stem>_seeds) and a dictionary
# (tests/fuzz/<stem>.dict) are used when they exist, <stem> being the harness name without
# "fuzz_" or any shorter prefix of it ending before an underscore.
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
        -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DENGINE_FUZZ=ON -DENGINE_TESTS=OFF >/dev/null
fi
# Runs started side by side build one at a time.
mkdir -p "$build"
flock "$build/.build-lock" cmake --build "$build" -j "${FUZZ_JOBS:-3}" --target "$harness"

corpus=$build/corpus/$harness
findings=$build/findings/$harness
mkdir -p "$corpus" "$findings"
set -- -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@"

# The longest stem that has a dictionary or seeds.
stem=${harness#fuzz_}
while [ ! -f "tests/fuzz/$stem.dict" ] && [ ! -d "tests/fuzz/${stem}_seeds" ] \
    && [ "$stem" != "${stem%_*}" ]; do
    stem=${stem%_*}
done
[ -f "tests/fuzz/$stem.dict" ] && set -- -dict="tests/fuzz/$stem.dict" "$@"
seeds=""
[ -d "tests/fuzz/${stem}_seeds" ] && seeds="tests/fuzz/${stem}_seeds"

# The sample game's files are seeds too, for the harnesses that read a whole file as it is.
case "$harness" in
fuzz_y3d_loader) extension=y3d ;;
fuzz_external_shapes) extension=shapes ;;
fuzz_png_image) extension=png ;;
fuzz_dds_image) extension=dds ;;
fuzz_theora_video) extension=ogv ;;
*) extension="" ;;
esac
if [ -n "$extension" ]; then
    sampleSeeds=$build/sample-seeds/$harness
    rm -rf "$sampleSeeds"
    mkdir -p "$sampleSeeds"
    # Named after their paths: two folders may hold files of one name.
    find sample -name "*.$extension" | while read -r file; do
        cp "$file" "$sampleSeeds/$(echo "$file" | tr / _)"
    done
    seeds="$seeds $sampleSeeds"
fi

# shellcheck disable=SC2086
exec "$build/tests/fuzz/$harness" "$@" "$corpus" $seeds
