// The AVX-512 foliage vertex writer: vertex i of sixteen blocks at a time, the state's entry
// looked up with one permute. Everything after the target pragma is compiled for AVX-512 F
// and has internal linkage but the entry, which is only called where the processor runs it;
// the headers come first so that no shared inline function gets an AVX-512 body here.
// Multiply-adds stay unfused (the build turns floating-point contraction off).

#include "base/terrain/FoliageBlockLanes.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
// GCC 12 takes the undefined source vectors inside its own AVX-512 intrinsics for unset values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

struct BlockGroup {
    __m512 cosAngle, sinAngle, width, height, x, y, z, uOffset, uSize;
    __m512i normal, state;

    BlockGroup(const FoliageBlockLanes& lanes, u32 b)
        : cosAngle(_mm512_loadu_ps(lanes.cosAngle + b)),
          sinAngle(_mm512_loadu_ps(lanes.sinAngle + b)),
          width(_mm512_loadu_ps(lanes.width + b)),
          height(_mm512_loadu_ps(lanes.height + b)),
          x(_mm512_loadu_ps(lanes.x + b)),
          y(_mm512_loadu_ps(lanes.y + b)),
          z(_mm512_loadu_ps(lanes.z + b)),
          uOffset(_mm512_loadu_ps(lanes.uOffset + b)),
          uSize(_mm512_loadu_ps(lanes.uSize + b)),
          normal(_mm512_loadu_si512(lanes.normal + b)),
          state(_mm512_loadu_si512(lanes.state + b)) {}
};

// packFoliageTexCoord lane by lane, in the low 16 bits of each lane: max gives its second
// operand for NaN, the low end.
__m512i packTexCoords(__m512 t) {
    const __m512 scaled = _mm512_mul_ps(t, _mm512_set1_ps(32767.0f));
    const __m512 clamped = _mm512_min_ps(_mm512_max_ps(scaled, _mm512_set1_ps(-32768.0f)),
                                         _mm512_set1_ps(32767.0f));
    return _mm512_and_si512(_mm512_cvttps_epi32(clamped), _mm512_set1_epi32(0xFFFF));
}

// Vertex i of the sixteen blocks: the first 16 bytes of block j + 4k in 128-bit lane k of
// quads[j], the last 4 bytes in lane j + 4k of last.
void writeVertex(const FoliageBlockLanes& lanes, const BlockGroup& g, u32 i, u8* first,
                 std::size_t blockBytes) {
    const __m512 mx = _mm512_set1_ps(lanes.meshX[i]);
    const __m512 my = _mm512_set1_ps(lanes.meshY[i]);
    const __m512 mz = _mm512_set1_ps(lanes.meshZ[i]);
    const __m512 mu = _mm512_set1_ps(lanes.meshU[i]);
    const __m512 x = _mm512_add_ps(
        _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(g.cosAngle, mx), _mm512_mul_ps(g.sinAngle, mz)),
                      g.width),
        g.x);
    const __m512 y = _mm512_add_ps(_mm512_mul_ps(my, g.height), g.y);
    const __m512 z = _mm512_add_ps(
        _mm512_mul_ps(_mm512_sub_ps(_mm512_mul_ps(g.cosAngle, mz), _mm512_mul_ps(g.sinAngle, mx)),
                      g.width),
        g.z);
    const __m512i bits = _mm512_permutexvar_epi32(
        g.state, _mm512_loadu_si512(lanes.stateBits + FoliageBlockLanes::States * i));
    const __m512 w = _mm512_castsi512_ps(_mm512_or_si512(
        g.normal, _mm512_and_si512(bits, _mm512_set1_epi32(static_cast<int>(0xFF000000u)))));
    const __m512i last = _mm512_or_si512(
        packTexCoords(_mm512_add_ps(_mm512_mul_ps(mu, g.uSize), g.uOffset)), _mm512_slli_epi32(bits, 16));

    const __m512 xy01 = _mm512_unpacklo_ps(x, y), xy23 = _mm512_unpackhi_ps(x, y);
    const __m512 zw01 = _mm512_unpacklo_ps(z, w), zw23 = _mm512_unpackhi_ps(z, w);
    const __m512 quads[4] = {_mm512_shuffle_ps(xy01, zw01, 0x44), _mm512_shuffle_ps(xy01, zw01, 0xEE),
                             _mm512_shuffle_ps(xy23, zw23, 0x44), _mm512_shuffle_ps(xy23, zw23, 0xEE)};
    alignas(64) u32 tail[16];
    _mm512_store_si512(tail, last);
    for (u32 j = 0; j < 4; ++j) {
        const __m512 quad = quads[j];
        u8* const at[4] = {first + j * blockBytes, first + (j + 4) * blockBytes,
                           first + (j + 8) * blockBytes, first + (j + 12) * blockBytes};
        _mm_storeu_ps(reinterpret_cast<f32*>(at[0]), _mm512_extractf32x4_ps(quad, 0));
        _mm_storeu_ps(reinterpret_cast<f32*>(at[1]), _mm512_extractf32x4_ps(quad, 1));
        _mm_storeu_ps(reinterpret_cast<f32*>(at[2]), _mm512_extractf32x4_ps(quad, 2));
        _mm_storeu_ps(reinterpret_cast<f32*>(at[3]), _mm512_extractf32x4_ps(quad, 3));
        for (u32 k = 0; k < 4; ++k) std::memcpy(at[k] + 16, &tail[j + 4 * k], 4);
    }
}

} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#endif

u32 writeFoliageBlockLanesAvx512(const FoliageBlockLanes& lanes, u32 first, FoliageVertex* out) {
    const u32 whole = first + (lanes.count - first) / 16 * 16;
    const std::size_t blockBytes = static_cast<std::size_t>(lanes.vertexCount) * sizeof(FoliageVertex);
    u8* const bytes = reinterpret_cast<u8*>(out);
    for (u32 b = first; b < whole; b += 16) {
        const BlockGroup group(lanes, b);
        u8* const at = bytes + b * blockBytes;
        for (u32 i = 0; i < lanes.vertexCount; ++i)
            writeVertex(lanes, group, i, at + i * sizeof(FoliageVertex), blockBytes);
    }
    return whole;
}

#else

u32 writeFoliageBlockLanesAvx512(const FoliageBlockLanes&, u32 first, FoliageVertex*) {
    return first;
}

#endif
