#include "base/render/FontQuads.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Writes the glyph quads of one line: for each, the six vertices top left, bottom left,
// bottom right twice, top right and top left again, each position, colour and texture
// coordinate. corners are the cell's four packed texture coordinates in the order top left,
// bottom left, bottom right, top right.
class QuadWriter {
public:
    QuadWriter(i16 top, i16 bottom, const u8* color);
    // left and right are in virtual pixels.
    void write(FontVertex* quad, f32 left, f32 right, const std::array<u32, 4>& corners) const;

private:
#if defined(__SSE2__)
    __m128i heights; // 16-bit lanes top, bottom, bottom, top
    __m128i colors;  // the colour word in every lane
#else
    u32 top;
    u32 bottom;
    u32 color;
#endif
};

#if defined(__SSE2__)

QuadWriter::QuadWriter(i16 top, i16 bottom, const u8* color) {
    heights = _mm_setr_epi16(top, bottom, bottom, top, 0, 0, 0, 0);
    u32 word;
    std::memcpy(&word, color, sizeof(word));
    colors = _mm_set1_epi32(static_cast<i32>(word));
}

// Both edges are converted as toFixedPosition does, lane by lane: the same single-precision
// product, the same exact quotient, and maxps and minps return their second operand for NaN,
// which clamps NaN to the low end. The vertices are assembled in registers and stored as
// six 16-byte blocks 12 bytes apart, each block's last 4 bytes overwritten by the next one;
// the last spills 4 bytes past the quad, hence FontQuadSpareVertices.
void QuadWriter::write(FontVertex* quad, f32 left, f32 right,
                       const std::array<u32, 4>& corners) const {
    constexpr f64 reciprocal = 1.0 / (4 * TextureFont::VirtualScreenWidth);
    const __m128 fixed = _mm_mul_ps(_mm_setr_ps(left, right, 0.0f, 0.0f), _mm_set1_ps(32767.0f));
    const __m128d quotient = _mm_mul_pd(_mm_cvtps_pd(fixed), _mm_set1_pd(reciprocal));
    __m128 rounded = _mm_add_ps(_mm_cvtpd_ps(quotient), _mm_set1_ps(0.5f));
    rounded = _mm_min_ps(_mm_max_ps(rounded, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i edges = _mm_packs_epi32(_mm_cvttps_epi32(rounded), _mm_setzero_si128());
    // 16-bit lanes left, left, right, right beside top, bottom, bottom, top: the positions of
    // the corners top left, bottom left, bottom right, top right.
    const __m128i positions =
        _mm_unpacklo_epi16(_mm_shufflelo_epi16(edges, _MM_SHUFFLE(1, 1, 0, 0)), heights);
    __m128i texCoords;
    static_assert(sizeof(corners) == sizeof(texCoords));
    std::memcpy(&texCoords, corners.data(), sizeof(texCoords));
    const __m128 withColorLow = _mm_castsi128_ps(_mm_unpacklo_epi32(positions, colors));
    const __m128 withColorHigh = _mm_castsi128_ps(_mm_unpackhi_epi32(positions, colors));
    const __m128 withTexLow = _mm_castsi128_ps(_mm_unpacklo_epi32(positions, texCoords));
    const __m128 withTexHigh = _mm_castsi128_ps(_mm_unpackhi_epi32(positions, texCoords));
    // Position, colour and texture coordinate of each corner (the fourth lane is spare).
    const __m128 topLeft = _mm_shuffle_ps(withColorLow, withTexLow, _MM_SHUFFLE(1, 1, 1, 0));
    const __m128 bottomLeft = _mm_shuffle_ps(withColorLow, withTexLow, _MM_SHUFFLE(3, 3, 3, 2));
    const __m128 bottomRight = _mm_shuffle_ps(withColorHigh, withTexHigh, _MM_SHUFFLE(1, 1, 1, 0));
    const __m128 topRight = _mm_shuffle_ps(withColorHigh, withTexHigh, _MM_SHUFFLE(3, 3, 3, 2));
    auto* const out = reinterpret_cast<float*>(quad);
    _mm_storeu_ps(out, topLeft);
    _mm_storeu_ps(out + 3, bottomLeft);
    _mm_storeu_ps(out + 6, bottomRight);
    _mm_storeu_ps(out + 9, bottomRight);
    _mm_storeu_ps(out + 12, topRight);
    _mm_storeu_ps(out + 15, topLeft);
}

#else

QuadWriter::QuadWriter(i16 top, i16 bottom, const u8* color)
    : top(static_cast<u16>(top)), bottom(static_cast<u16>(bottom)) {
    std::memcpy(&this->color, color, sizeof(this->color));
}

void QuadWriter::write(FontVertex* quad, f32 left, f32 right,
                       const std::array<u32, 4>& corners) const {
    const u32 leftEdge =
        static_cast<u16>(TextureFont::toFixedPosition<TextureFont::VirtualScreenWidth>(left));
    const u32 rightEdge =
        static_cast<u16>(TextureFont::toFixedPosition<TextureFont::VirtualScreenWidth>(right));
    const u32 positions[4] = {packVertexPair(leftEdge, top), packVertexPair(leftEdge, bottom),
                              packVertexPair(rightEdge, bottom), packVertexPair(rightEdge, top)};
    static constexpr u32 cornerOfVertex[6] = {0, 1, 2, 2, 3, 0};
    for (u32 k = 0; k < 6; ++k) {
        const u32 words[3] = {positions[cornerOfVertex[k]], color, corners[cornerOfVertex[k]]};
        std::memcpy(quad + k, words, sizeof(words));
    }
}

#endif

} // namespace

void writeFontQuads(const FontQuadInput& input, u32 first, u32 count, FontVertex* out) {
    const QuadWriter writer(input.top, input.bottom, input.color);
    for (u32 glyph = first; glyph < count; ++glyph) {
        const f32 left = input.lefts[glyph];
        writer.write(out + 6 * std::size_t{glyph}, left, left + input.size,
                     input.corners[input.cells[glyph]]);
    }
}
