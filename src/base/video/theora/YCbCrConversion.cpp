/*
 * Turns 4:2:0 planes into bottom-up BGRA rows with integer arithmetic scaled by 64. The entry
 * point walks the picture rows, finds each row's luma and chroma bytes and its place in the
 * destination, and hands them to convertRow. That picks the widest step that still fits the rest
 * of the row: thirty-two pixels with AVX2, sixteen with SSE2, then chroma pairs. The three kernels
 * must keep the same coefficients and rounding, or a picture's colours would change where one
 * kernel takes over from another.
 */
#include "base/video/theora/YCbCrConversion.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline u8 clampByte(i32 value) {
    return static_cast<u8>(std::clamp(value, 0, 255));
}

// Two neighbouring pixels of one chroma pair.
inline void convertPair(const u8* luma, i32 cbValue, i32 crValue, u32 count, u8* out) {
    const i32 cbOffset = cbValue - 128, crOffset = crValue - 128;
    // Chroma 128 makes these terms 0 and leaves grey. They are computed once because both pixels
    // share them.
    const i32 red = 102 * crOffset, green = -52 * crOffset - 25 * cbOffset;
    const i32 blue = 127 * cbOffset;
    for (u32 i = 0; i < count; ++i) {
        // Luma 16 gives 32, which shifts to 0; luma 235 gives 16238, which shifts to 253; luma 255
        // gives 17718, which shifts to 276 and needs the clamp. Luma 0 gives -1152, shifts to -18
        // and clamps to 0.
        const i32 l = 74 * luma[i] - 1152;
        out[4 * i] = clampByte((l + blue) >> 6);
        out[4 * i + 1] = clampByte((l + green) >> 6);
        out[4 * i + 2] = clampByte((l + red) >> 6);
        out[4 * i + 3] = 255;
    }
}

#if defined(__x86_64__)
// Eight pixels of one component: L plus the chroma terms (saturating: only a blue sum can go
// past the 16-bit range, and it clamps to 255 either way), shifted and packed later.
inline __m128i component(__m128i l, __m128i first, __m128i second) {
    // The largest blue sum, 17718 + 16129 = 33847, saturates to 32767 and shifts to 511, still
    // above 255. A wrapping add would turn it negative, and so black instead of full blue.
    return _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(l, first), second), 6);
}

// Sixteen pixels: luma bytes at luma, their eight chroma pairs at cb and cr.
inline void convertSixteen(const u8* luma, const u8* cb, const u8* cr, u8* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i bias = _mm_set1_epi16(128);
    // Only eight chroma bytes are loaded, so the read ends with the chroma of the sixteenth pixel.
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
        // The first half waits as 16-bit words, because the pack needs both halves to fill sixteen
        // bytes. Its unsigned saturation does the work of clampByte.
        if (half == 0) {
            bytes[0] = blue, bytes[1] = green, bytes[2] = red;
        } else {
            bytes[0] = _mm_packus_epi16(bytes[0], blue);
            bytes[1] = _mm_packus_epi16(bytes[1], green);
            bytes[2] = _mm_packus_epi16(bytes[2], red);
        }
    }
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    // Interleaving bytes gives B G and R A pairs; interleaving those as 16-bit units gives B G R
    // A, four pixels to a register.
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
// Lets these functions use AVX2 while the rest of the file is built for the baseline processor.
// They may run only after hasAvx2 has answered true.
#define AVX2_TARGET __attribute__((target("avx2")))

AVX2_TARGET inline __m256i component32(__m256i l, __m256i first, __m256i second) {
    return _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(l, first), second), 6);
}

// Thirty-two pixels, as convertSixteen. The 16-bit halves come per 128-bit lane (pixels 0-7
// with 16-23, 8-15 with 24-31), which the chroma widening matches and the packing undoes.
AVX2_TARGET void convertThirtyTwo(const u8* luma, const u8* cb, const u8* cr, u8* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
    const __m256i bias = _mm256_set1_epi16(128);
    // Widening across the whole register puts chroma 0-7 in the low lane and 8-15 in the high one.
    // The per-lane unpack below then doubles 0-3 and 8-11 for pixels 0-7 and 16-23.
    const __m256i cbValues = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), bias);
    const __m256i crValues = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), bias);
    __m256i halves[2][3];
    for (int half = 0; half < 2; ++half) {
        const __m256i y16 =
            half == 0 ? _mm256_unpacklo_epi8(y, zero) : _mm256_unpackhi_epi8(y, zero);
        const __m256i l = _mm256_sub_epi16(_mm256_mullo_epi16(y16, _mm256_set1_epi16(74)),
                                           _mm256_set1_epi16(1152));
        const __m256i b = half == 0 ? _mm256_unpacklo_epi16(cbValues, cbValues)
                                    : _mm256_unpackhi_epi16(cbValues, cbValues);
        const __m256i r = half == 0 ? _mm256_unpacklo_epi16(crValues, crValues)
                                    : _mm256_unpackhi_epi16(crValues, crValues);
        halves[half][0] = component32(l, _mm256_mullo_epi16(b, _mm256_set1_epi16(127)), zero);
        halves[half][1] = component32(l, _mm256_mullo_epi16(r, _mm256_set1_epi16(-52)),
                                      _mm256_mullo_epi16(b, _mm256_set1_epi16(-25)));
        halves[half][2] = component32(l, _mm256_mullo_epi16(r, _mm256_set1_epi16(102)), zero);
    }
    // Packing works per lane too: pixels 0-7 and 8-15 meet in the low lane, 16-23 and 24-31 in the
    // high one, so the bytes are in order again.
    const __m256i blue = _mm256_packus_epi16(halves[0][0], halves[1][0]);
    const __m256i green = _mm256_packus_epi16(halves[0][1], halves[1][1]);
    const __m256i red = _mm256_packus_epi16(halves[0][2], halves[1][2]);
    const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i blueGreen[2] = {_mm256_unpacklo_epi8(blue, green),
                                  _mm256_unpackhi_epi8(blue, green)};
    const __m256i redAlpha[2] = {_mm256_unpacklo_epi8(red, alpha),
                                 _mm256_unpackhi_epi8(red, alpha)};
    // Per lane: pixels 0-3, 4-7 (from the low bytes) and 8-11, 12-15 (from the high ones).
    const __m256i p0 = _mm256_unpacklo_epi16(blueGreen[0], redAlpha[0]);
    const __m256i p1 = _mm256_unpackhi_epi16(blueGreen[0], redAlpha[0]);
    const __m256i p2 = _mm256_unpacklo_epi16(blueGreen[1], redAlpha[1]);
    const __m256i p3 = _mm256_unpackhi_epi16(blueGreen[1], redAlpha[1]);
    __m256i* const to = reinterpret_cast<__m256i*>(out);
    // p0 holds pixels 0-3 and 16-19, p1 holds 4-7 and 20-23. Selector 0x20 joins the low lanes
    // into pixels 0-7, 0x31 the high lanes into 16-23.
    _mm256_storeu_si256(to, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

bool hasAvx2() {
    // The processor is asked once; later rows reuse the answer.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#endif

// One row: thirty-two or sixteen pixels at a time with the processor's vectors, then pairs.
void convertRow(const u8* luma, const u8* cb, const u8* cr, u32 width, u8* out) {
    u32 x = 0;
#if defined(__x86_64__)
    // Width 55 takes one step of 32, one of 16, then pairs at 48, 50 and 52 and a single pixel at
    // 54. x stays even, so x / 2 is the exact chroma column.
    if (hasAvx2())
        for (; x + 32 <= width; x += 32)
            convertThirtyTwo(luma + x, cb + x / 2, cr + x / 2, out + 4 * x);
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
        // The row number is made signed and wide before multiplying; in 32-bit unsigned arithmetic
        // a negative stride would become a huge forward offset.
        const u8* const lumaRow = luma.data + static_cast<std::ptrdiff_t>(pictureY + y) * luma.stride + pictureX;
        const std::ptrdiff_t chromaRow =
            static_cast<std::ptrdiff_t>((pictureY >> 1) + (y >> 1)) * cb.stride + (pictureX >> 1);
        const u8* const cbRow = cb.data + chromaRow;
        const u8* const crRow = cr.data + chromaRow;
        // With height 3 and width 4, row 0 starts at byte 2 * 4 * 4 = 32 and row 2 at byte 0. Rows
        // are packed without padding, so the destination needs width * height * 4 bytes.
        convertRow(lumaRow, cbRow, crRow, width,
                   destination + std::size_t{height - 1 - y} * width * 4);
    }
}
