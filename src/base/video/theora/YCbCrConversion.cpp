#include "base/video/theora/YCbCrConversion.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Eight pixels of one component: L plus the chroma terms (saturating: only a blue sum can go
// past the 16-bit range, and it clamps to 255 either way), shifted and packed later.
inline __m128i component(__m128i l, __m128i first, __m128i second) {
    return _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(l, first), second), 6);
}

// Sixteen pixels: luma bytes at luma, their eight chroma pairs at cb and cr.
inline void convertSixteen(const u8* luma, const u8* cb, const u8* cr, u8* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i cbValues = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), bias);
    const __m128i crValues = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), bias);
    __m128i bytes[3]; // blue, green, red
    for (int half = 0; half < 2; ++half) {
        const __m128i y16 = half == 0 ? _mm_unpacklo_epi8(y, zero) : _mm_unpackhi_epi8(y, zero);
        const __m128i l =
            _mm_sub_epi16(_mm_mullo_epi16(y16, _mm_set1_epi16(74)), _mm_set1_epi16(1152));
        // Each chroma value serves two neighbouring pixels.
        const __m128i b = half == 0 ? _mm_unpacklo_epi16(cbValues, cbValues)
                                    : _mm_unpackhi_epi16(cbValues, cbValues);
        const __m128i r = half == 0 ? _mm_unpacklo_epi16(crValues, crValues)
                                    : _mm_unpackhi_epi16(crValues, crValues);
        const __m128i blue = component(l, _mm_mullo_epi16(b, _mm_set1_epi16(127)), zero);
        const __m128i green = component(l, _mm_mullo_epi16(r, _mm_set1_epi16(-52)),
                                        _mm_mullo_epi16(b, _mm_set1_epi16(-25)));
        const __m128i red = component(l, _mm_mullo_epi16(r, _mm_set1_epi16(102)), zero);
        if (half == 0) {
            bytes[0] = blue, bytes[1] = green, bytes[2] = red;
        } else {
            bytes[0] = _mm_packus_epi16(bytes[0], blue);
            bytes[1] = _mm_packus_epi16(bytes[1], green);
            bytes[2] = _mm_packus_epi16(bytes[2], red);
        }
    }
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i blueGreen[2] = {_mm_unpacklo_epi8(bytes[0], bytes[1]),
                                  _mm_unpackhi_epi8(bytes[0], bytes[1])};
    const __m128i redAlpha[2] = {_mm_unpacklo_epi8(bytes[2], alpha),
                                 _mm_unpackhi_epi8(bytes[2], alpha)};
    __m128i* const to = reinterpret_cast<__m128i*>(out);
    for (int i = 0; i < 2; ++i) {
        _mm_storeu_si128(to + 2 * i, _mm_unpacklo_epi16(blueGreen[i], redAlpha[i]));
        _mm_storeu_si128(to + 2 * i + 1, _mm_unpackhi_epi16(blueGreen[i], redAlpha[i]));
    }
}
#endif

// One row; sixteen pixels at a time where the processor has SSE2, then pairs.
void convertRow(const u8* luma, const u8* cb, const u8* cr, u32 width, u8* out) {
    u32 x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16)
        convertSixteen(luma + x, cb + x / 2, cr + x / 2, out + 4 * x);
#endif
    for (; x < width; x += 2)
        convertPair(luma + x, cb[x >> 1], cr[x >> 1], std::min(2u, width - x), out + 4 * x);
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
        convertRow(lumaRow, cbRow, crRow, width,
                   destination + std::size_t{height - 1 - y} * width * 4);
    }
}
