#include "base/video/theora/YCbCrConversion.h"

#include <algorithm>

namespace {

inline u8 clampByte(i32 value) {
    return static_cast<u8>(std::clamp(value, 0, 255));
}

// Two neighbouring pixels of one chroma pair.
inline void convertPair(const u8* luma, i32 cbValue, i32 crValue, u32 count, u8* out) {
    const i32 cbOffset = cbValue - 128, crOffset = crValue - 128;
    const i32 red = 102 * crOffset, green = -52 * crOffset - 25 * cbOffset;
    const i32 blue = 127 * cbOffset;
    for (u32 i = 0; i < count; ++i) {
        const i32 l = 74 * luma[i] - 1152;
        out[4 * i] = clampByte((l + blue) >> 6);
        out[4 * i + 1] = clampByte((l + green) >> 6);
        out[4 * i + 2] = clampByte((l + red) >> 6);
        out[4 * i + 3] = 255;
    }
}

} // namespace

void convertYCbCr420ToBgra(const PicturePlane& luma, const PicturePlane& cb,
                           const PicturePlane& cr, u32 pictureX, u32 pictureY, u32 width,
                           u32 height, u8* destination) {
    for (u32 y = 0; y < height; ++y) {
        const u8* const lumaRow = luma.data + static_cast<std::ptrdiff_t>(pictureY + y) * luma.stride + pictureX;
        const std::ptrdiff_t chromaRow =
            static_cast<std::ptrdiff_t>((pictureY >> 1) + (y >> 1)) * cb.stride + (pictureX >> 1);
        const u8* const cbRow = cb.data + chromaRow;
        const u8* const crRow = cr.data + chromaRow;
        u8* const out = destination + std::size_t{height - 1 - y} * width * 4;
        for (u32 x = 0; x < width; x += 2)
            convertPair(lumaRow + x, cbRow[x >> 1], crRow[x >> 1], std::min(2u, width - x),
                        out + 4 * x);
    }
}
