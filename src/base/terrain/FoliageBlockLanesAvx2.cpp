// The AVX2 foliage vertex writer: vertex i of eight blocks at a time. Everything after the
// target pragma is compiled for AVX2 (without FMA, so no multiply-add is fused) and has
// internal linkage but the entry, which is only called where the processor runs AVX2; the
// headers come first so that no shared inline function gets an AVX2 body here.

#include "base/terrain/FoliageBlockLanes.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

namespace {

struct BlockGroup {
    __m256 cosAngle, sinAngle, width, height, x, y, z, uOffset, uSize;
    __m256i normal, state, highState;

    BlockGroup(const FoliageBlockLanes& lanes, u32 b)
        : cosAngle(_mm256_loadu_ps(lanes.cosAngle + b)),
          sinAngle(_mm256_loadu_ps(lanes.sinAngle + b)),
          width(_mm256_loadu_ps(lanes.width + b)),
          height(_mm256_loadu_ps(lanes.height + b)),
          x(_mm256_loadu_ps(lanes.x + b)),
          y(_mm256_loadu_ps(lanes.y + b)),
          z(_mm256_loadu_ps(lanes.z + b)),
          uOffset(_mm256_loadu_ps(lanes.uOffset + b)),
          uSize(_mm256_loadu_ps(lanes.uSize + b)),
          normal(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.normal + b))),
          state(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.state + b))),
          highState(_mm256_cmpgt_epi32(state, _mm256_set1_epi32(7))) {}
};

// packFoliageTexCoord lane by lane, in the low 16 bits of each lane: max gives its second
// operand for NaN, the low end.
__m256i packTexCoords(__m256 t) {
    const __m256 scaled = _mm256_mul_ps(t, _mm256_set1_ps(32767.0f));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(-32768.0f)),
                                         _mm256_set1_ps(32767.0f));
    return _mm256_and_si256(_mm256_cvttps_epi32(clamped), _mm256_set1_epi32(0xFFFF));
}

// The stateBits entry of vertex i for each block's state.
__m256i lookUpStateBits(const u32* bits, const BlockGroup& g) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 8));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, g.state),
                              _mm256_permutevar8x32_epi32(high, g.state), g.highState);
}

// Vertex i of the eight blocks: the first 16 bytes of block j's in the low half of
// quads[j] and of block j + 4's in the high half, the last 4 bytes in lane j of last.
void writeVertex(const FoliageBlockLanes& lanes, const BlockGroup& g, u32 i, u8* first,
                 std::size_t blockBytes) {
    const __m256 mx = _mm256_set1_ps(lanes.meshX[i]);
    const __m256 my = _mm256_set1_ps(lanes.meshY[i]);
    const __m256 mz = _mm256_set1_ps(lanes.meshZ[i]);
    const __m256 mu = _mm256_set1_ps(lanes.meshU[i]);
    const __m256 x = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(g.cosAngle, mx), _mm256_mul_ps(g.sinAngle, mz)),
                      g.width),
        g.x);
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(my, g.height), g.y);
    const __m256 z = _mm256_add_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(g.cosAngle, mz), _mm256_mul_ps(g.sinAngle, mx)),
                      g.width),
        g.z);
    const __m256i bits = lookUpStateBits(lanes.stateBits + FoliageBlockLanes::States * i, g);
    const __m256 w = _mm256_castsi256_ps(
        _mm256_or_si256(g.normal, _mm256_and_si256(bits, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))));
    const __m256i last = _mm256_or_si256(
        packTexCoords(_mm256_add_ps(_mm256_mul_ps(mu, g.uSize), g.uOffset)), _mm256_slli_epi32(bits, 16));

    const __m256 xy01 = _mm256_unpacklo_ps(x, y), xy23 = _mm256_unpackhi_ps(x, y);
    const __m256 zw01 = _mm256_unpacklo_ps(z, w), zw23 = _mm256_unpackhi_ps(z, w);
    const __m256 quads[4] = {_mm256_shuffle_ps(xy01, zw01, 0x44), _mm256_shuffle_ps(xy01, zw01, 0xEE),
                             _mm256_shuffle_ps(xy23, zw23, 0x44), _mm256_shuffle_ps(xy23, zw23, 0xEE)};
    alignas(32) u32 tail[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(tail), last);
    for (u32 j = 0; j < 4; ++j) {
        u8* const low = first + j * blockBytes;
        u8* const high = first + (j + 4) * blockBytes;
        _mm_storeu_ps(reinterpret_cast<f32*>(low), _mm256_castps256_ps128(quads[j]));
        _mm_storeu_ps(reinterpret_cast<f32*>(high), _mm256_extractf128_ps(quads[j], 1));
        std::memcpy(low + 16, &tail[j], 4);
        std::memcpy(high + 16, &tail[j + 4], 4);
    }
}

} // namespace

#include "base/util/Avx2TargetEnd.h"

u32 writeFoliageBlockLanesAvx2(const FoliageBlockLanes& lanes, u32 first, FoliageVertex* out) {
    const u32 whole = first + (lanes.count - first) / 8 * 8;
    const std::size_t blockBytes = std::size_t{lanes.vertexCount} * sizeof(FoliageVertex);
    u8* const bytes = reinterpret_cast<u8*>(out);
    for (u32 b = first; b < whole; b += 8) {
        const BlockGroup group(lanes, b);
        u8* const groupBytes = bytes + b * blockBytes;
        for (u32 i = 0; i < lanes.vertexCount; ++i)
            writeVertex(lanes, group, i, groupBytes + i * sizeof(FoliageVertex), blockBytes);
    }
    return whole;
}

#else

u32 writeFoliageBlockLanesAvx2(const FoliageBlockLanes&, u32 first, FoliageVertex*) {
    return first;
}

#endif
