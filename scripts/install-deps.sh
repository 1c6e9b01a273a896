#!/bin/sh
# Installs every Debian package the project needs to build, run, test and benchmark.
# The single list of packages of the project: add new ones here.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config lld time
libgtest-dev libgmock-dev libbenchmark-dev
lzma-dev liblzma-dev lzma xz-utils
libtinyxml-dev libxml2-utils libexpat1-dev expat
libssl-dev openssl libglm-dev libglu1-mesa-dev
libpng-dev libjpeg62-turbo-dev imagemagick libjpeg-turbo-progs pngcheck netpbm python3-pil python3-numpy
fonts-dejavu-core scowl
libnvtt-bin
python3 python3-crcmod python3-bitstring
liblua5.1-0-dev lua5.1
zlib1g-dev libminizip-dev zip unzip clang
libenet-dev
botan libbotan-2-dev libcrypto++-dev valgrind pari-gp pari-seadata
libsdl1.2-dev libx11-dev libxcb-damage0-dev libgl1-mesa-dev libgl1-mesa-dri xvfb xauth x11-utils x11-xkb-utils xdotool mesa-utils apitrace
libopenal-dev libogg-dev libvorbis-dev vorbis-tools sox
libtheora-dev ffmpeg oggz-tools libswscale-dev
libbullet-dev libccd-dev libfcl-dev libode-dev qhull-bin python3-scipy libmeshoptimizer-dev librecast-dev
glslang-dev spirv-tools glslang-tools libspirv-cross-c-shared-dev
libminiupnpc-dev miniupnpc miniupnpd-nftables nftables iproute2
"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
