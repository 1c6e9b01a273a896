#pragma once

#include "base/util/Types.h"

// One plane of a decoded picture: its bytes and the distance between two rows (which may
// be negative).
struct PicturePlane {
    const u8* data;
    i32 stride;
};

// Converts the width x height picture at (pictureX, pictureY) of 4:2:0 planes into BGRA
// bytes (alpha 255), the picture's top row written last: picture row y goes to row
// height - 1 - y of destination. Pixels x and x + 1 of a row share the chroma pair at
// column (pictureX >> 1) + (x >> 1), rows y and y + 1 the chroma row (pictureY >> 1) +
// (y >> 1); the Cr plane is addressed with the Cb plane's stride. Per pixel, with
// L = 74 luma - 1152: R = (L + 102 (Cr - 128)) >> 6, G = (L - 52 (Cr - 128) - 25 (Cb - 128))
// >> 6, B = (L + 127 (Cb - 128)) >> 6, each clamped to 0 .. 255. Any width is converted,
// the last pixels of a row included; nothing is written past the image.
void convertYCbCr420ToBgra(const PicturePlane& luma, const PicturePlane& cb,
                           const PicturePlane& cr, u32 pictureX, u32 pictureY, u32 width,
                           u32 height, u8* destination);
