// The AVX2 instance of the glyph quad writer: four glyphs at a time. Everything after the
// target pragma is compiled for AVX2 (without FMA, so no multiply-add is fused) and has
// internal linkage but the entry, which is only called where the processor runs AVX2; the
// headers come first so that no shared inline function gets an AVX2 body here.

#include "base/render/FontQuads.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

namespace {

// Fixed-point positions of four left edges in the low lanes and of the four right edges in
// the high lanes, each as toFixedPosition converts it: the single-precision product, the
// exact quotient through double precision, plus 0.5, clamped with NaN to the low end (max
// and min return their second operand for NaN), truncated.
__m256i toFixedEdges(__m128 lefts, __m128 rights) {
    constexpr f64 reciprocal = 1.0 / (4 * TextureFont::VirtualScreenWidth);
    const __m256 fixed = _mm256_mul_ps(_mm256_set_m128(rights, lefts), _mm256_set1_ps(32767.0f));
    const __m256d scale = _mm256_set1_pd(reciprocal);
    const __m128 low =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(fixed)), scale));
    const __m128 high =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(fixed, 1)), scale));
    __m256 rounded = _mm256_add_ps(_mm256_set_m128(high, low), _mm256_set1_ps(0.5f));
    rounded = _mm256_max_ps(rounded, _mm256_set1_ps(-32768.0f));
    rounded = _mm256_min_ps(rounded, _mm256_set1_ps(32767.0f));
    return _mm256_cvttps_epi32(rounded);
}

} // namespace

u32 writeFontQuadsAvx2(const FontQuadInput& input, u32 count, FontVertex* out) {
    const __m128 size = _mm_set1_ps(input.size);
    const i32 top = static_cast<i32>(packVertexPair(0, static_cast<u16>(input.top)));
    const i32 bottom = static_cast<i32>(packVertexPair(0, static_cast<u16>(input.bottom)));
    // Heights beside the left edges (low lanes) and the right edges (high lanes): the first
    // gives the corners top left and bottom right, the second bottom left and top right.
    const __m256i firstHeights =
        _mm256_setr_epi32(top, top, top, top, bottom, bottom, bottom, bottom);
    const __m256i secondHeights =
        _mm256_setr_epi32(bottom, bottom, bottom, bottom, top, top, top, top);
    u32 colorWord;
    std::memcpy(&colorWord, input.color, sizeof(colorWord));
    const __m256i colors = _mm256_set1_epi32(static_cast<i32>(colorWord));
    // The corner positions of glyph 0 or 1 of a pair (see below) in lanes 0 to 3.
    const __m256i pick[2] = {_mm256_setr_epi32(0, 1, 4, 5, 0, 0, 0, 0),
                             _mm256_setr_epi32(2, 3, 6, 7, 0, 0, 0, 0)};
    // From positions 0-3 and texture coordinates 4-7 of the corners top left, bottom left,
    // bottom right and top right: the quad's first eight words (colours at 1, 4 and 7) and
    // the next eight (colours at 2 and 5).
    const __m256i headOrder = _mm256_setr_epi32(0, 0, 4, 1, 0, 5, 2, 0);
    const __m256i bodyOrder = _mm256_setr_epi32(6, 2, 0, 6, 3, 0, 7, 0);
    // In locals: the stores below may alias the input's fields.
    const u32* const cells = input.cells;
    const f32* const lefts = input.lefts;
    const std::array<u32, 4>* const corners = input.corners;
    u32 glyph = 0;
    for (; glyph + 4 <= count; glyph += 4) {
        const __m128 left = _mm_loadu_ps(lefts + glyph);
        const __m256i edges =
            _mm256_and_si256(toFixedEdges(left, _mm_add_ps(left, size)), _mm256_set1_epi32(0xFFFF));
        const __m256i first = _mm256_or_si256(edges, firstHeights);
        const __m256i second = _mm256_or_si256(edges, secondHeights);
        // Corners top left, bottom left of glyphs 0 and 1 | bottom right, top right of the
        // same; then the same for glyphs 2 and 3.
        const __m256i pairs[2] = {_mm256_unpacklo_epi32(first, second),
                                  _mm256_unpackhi_epi32(first, second)};
        for (u32 k = 0; k < 4; ++k) {
            const __m128i texCoords =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(corners[cells[glyph + k]].data()));
            const __m256i quad =
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(pairs[k / 2], pick[k % 2]),
                                   _mm256_broadcastsi128_si256(texCoords), 0xF0);
            const __m256i head =
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(quad, headOrder), colors, 0x92);
            const __m256i body =
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(quad, bodyOrder), colors, 0x24);
            const __m128i tail = _mm_unpacklo_epi32(_mm256_castsi256_si128(colors), texCoords);
            auto* const target = reinterpret_cast<u8*>(out + 6 * (std::size_t{glyph} + k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), head);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 32), body);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 64), tail);
        }
    }
    return glyph;
}

#include "base/util/Avx2TargetEnd.h"
#else
u32 writeFontQuadsAvx2(const FontQuadInput&, u32, FontVertex*) {
    return 0;
}
#endif
