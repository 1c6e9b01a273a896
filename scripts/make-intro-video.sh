#!/bin/sh
# Makes the sample game's intro video, sample/data/videos/intro.ogv: three seconds of
# ffmpeg's testsrc2 picture at 256 x 128 (a size every device accepts), 25 frames per
# second, with a two-note tone, as Theora and Vorbis in Ogg.
set -eu
cd "$(dirname "$0")/.."
mkdir -p sample/data/videos
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=256x128:rate=25:duration=3" \
    -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1.5" \
    -f lavfi -i "sine=frequency=660:sample_rate=22050:duration=1.5" \
    -filter_complex "[1:a][2:a]concat=n=2:v=0:a=1[tone]" -map 0:v -map "[tone]" \
    -c:v libtheora -q:v 6 -g 25 -c:a libvorbis -q:a 2 -ac 1 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    sample/data/videos/intro.ogv
