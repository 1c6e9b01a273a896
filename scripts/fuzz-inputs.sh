#!/bin/sh
# Names what a harness of tests/fuzz starts from, one path a line, relative to the project's
# root:
#   scripts/fuzz-inputs.sh fuzz_y3d_loader               its inputs: the folder of inputs
#       kept for it (tests/fuzz/corpus/<harness>), its seeds (tests/fuzz/<stem>_seeds) and
#       the sample game's files of its format, for the harnesses that read a whole file as
#       it is; folders that do not exist are left out
#   scripts/fuzz-inputs.sh --dictionary fuzz_y3d_loader  its dictionary
#       (tests/fuzz/<stem>.dict), if it has one
# <stem> is the harness name without "fuzz_", or the longest prefix of that ending before an
# underscore that has seeds or a dictionary. scripts/fuzz.sh fuzzes from these inputs and
# the test build replays them (tests/fuzz/CMakeLists.txt).
set -eu
cd "$(dirname "$0")/.."

dictionary=false
if [ "${1:-}" = "--dictionary" ]; then
    dictionary=true
    shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--dictionary] fuzz_<name>" >&2; exit 2; }
harness=$1

stem=${harness#fuzz_}
while [ ! -f "tests/fuzz/$stem.dict" ] && [ ! -d "tests/fuzz/${stem}_seeds" ] \
    && [ "$stem" != "${stem%_*}" ]; do
    stem=${stem%_*}
done

if $dictionary; then
    [ -f "tests/fuzz/$stem.dict" ] && echo "tests/fuzz/$stem.dict"
    exit 0
fi

for folder in "tests/fuzz/corpus/$harness" "tests/fuzz/${stem}_seeds"; do
    [ -d "$folder" ] && echo "$folder"
done
case "$harness" in
fuzz_y3d_loader) pattern="*.y3d" ;;
fuzz_external_shapes) pattern="*.shapes" ;;
fuzz_png_image) pattern="*.png" ;;
fuzz_dds_image) pattern="*.dds" ;;
fuzz_theora_video) pattern="*.ogv" ;;
fuzz_animal_husbandry) pattern="husbandry.xml" ;;
fuzz_game_settings) pattern="game.xml" ;;
fuzz_launcher_config) pattern="harrowstart.xml" ;;
*) exit 0 ;;
esac
find sample -name "$pattern" | LC_ALL=C sort
