#pragma once

#include "base/util/Types.h"

// Arrangement of decoded pixel data, shared by the image records and the pixel functions.
enum ImageLayout : u32 {
    ImageLayoutGrey = 1,
    ImageLayoutGreyAlpha = 2,
    ImageLayoutRgb = 3, // red, green, blue; PNG and JPEG also use it for grey and alpha
    ImageLayoutBgr = 4,
    ImageLayoutRgba = 5,
    ImageLayoutBgra = 6,
    ImageLayoutDxt1 = 7,
    ImageLayoutDxt3 = 8,
    ImageLayoutDxt5 = 9,
};

// The layout of a decoded PNG or JPEG image with this many 8- or 16-bit channels: one is
// grey, four are RGBA, and two or three are read as RGB (grey with alpha included).
inline ImageLayout layoutForChannels(u32 channels) {
    return channels == 1 ? ImageLayoutGrey : channels == 4 ? ImageLayoutRgba : ImageLayoutRgb;
}
