// The AVX2 instances of the drop mover and quad writer: eight drops at a time. Everything after the
// target pragma is compiled for AVX2 (without FMA, so no multiply-add is fused) and has
// internal linkage but the entry, which is only called where the processor runs AVX2; the
// headers come first so that no shared inline function gets an AVX2 body here.

#include "base/terrain/PrecipitationKernels.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "base/util/ReciprocalSqrt.h"

#include <cstddef>

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

#include "base/terrain/PrecipitationMoveKernel.h"
#include "base/terrain/PrecipitationQuadKernel.h"
#include "base/terrain/PrecipitationVectorPair.h"

namespace {

struct Avx2Vectors {
    using F = __m256;
    using I = __m256i;
    static constexpr u32 Width = 8;

    static F splat(f32 v) { return _mm256_set1_ps(v); }
    static I splatInt(u32 v) { return _mm256_set1_epi32(static_cast<i32>(v)); }
    static F load(const f32* at) { return _mm256_loadu_ps(at); }
    static I loadInt(const u32* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    static I bits(F v) { return _mm256_castps_si256(v); }
    static F floats(I v) { return _mm256_castsi256_ps(v); }
    static I bitAnd(I a, I b) { return _mm256_and_si256(a, b); }
    static I bitOr(I a, I b) { return _mm256_or_si256(a, b); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I subtract(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I shiftRight(I v, unsigned n) { return _mm256_srli_epi32(v, n); }
    static I shiftLeft(I v, unsigned n) { return _mm256_slli_epi32(v, n); }
    static F convert(I v) { return _mm256_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm256_cvttps_epi32(v); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F sqrt(F v) { return _mm256_sqrt_ps(v); }
    static F zeroNaN(F v, F test) { return _mm256_and_ps(v, _mm256_cmp_ps(test, test, _CMP_ORD_Q)); }

    // Whole groups go through plain loads and stores: masked stores are slow on some processors.
    static I firstLanes(u32 n) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<i32>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static F loadFirst(const f32* at, u32 n) {
        return n == Width ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, firstLanes(n));
    }
    static void storeFirst(f32* at, F v, u32 n) {
        if (n == Width)
            _mm256_storeu_ps(at, v);
        else
            _mm256_maskstore_ps(at, firstLanes(n), v);
    }
    static u32 outsideBits(F v, F low, F high) {
        return static_cast<u32>(_mm256_movemask_ps(
            _mm256_or_ps(_mm256_cmp_ps(v, low, _CMP_LT_OQ), _mm256_cmp_ps(v, high, _CMP_GT_OQ))));
    }

    static I lookup(const u32* table, I index) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
    }

    // One corner of eight drops as vertices: lane j holds drop j in its low half and drop
    // j + 4 in its high half.
    static void transpose(const CornerLanes<Avx2Vectors>& c, F (&vertices)[4]) {
        const F xy01 = _mm256_unpacklo_ps(c.x, c.y), xy23 = _mm256_unpackhi_ps(c.x, c.y);
        const F zt01 = _mm256_unpacklo_ps(c.z, c.t), zt23 = _mm256_unpackhi_ps(c.z, c.t);
        vertices[0] = _mm256_shuffle_ps(xy01, zt01, 0x44);
        vertices[1] = _mm256_shuffle_ps(xy01, zt01, 0xEE);
        vertices[2] = _mm256_shuffle_ps(xy23, zt23, 0x44);
        vertices[3] = _mm256_shuffle_ps(xy23, zt23, 0xEE);
    }

    // Corners A, B, C, D of eight drops as their quads A, B, C, A, C, D, two vertices a store.
    static void storeQuads(const CornerLanes<Avx2Vectors> (&corners)[4], u8* out) {
        F a[4], b[4], c[4], d[4];
        transpose(corners[0], a);
        transpose(corners[1], b);
        transpose(corners[2], c);
        transpose(corners[3], d);
        for (u32 j = 0; j < 4; ++j) {
            auto* const low = reinterpret_cast<f32*>(out + static_cast<std::size_t>(j) * 96);
            auto* const high = reinterpret_cast<f32*>(out + static_cast<std::size_t>(j + 4) * 96);
            _mm256_storeu_ps(low, _mm256_permute2f128_ps(a[j], b[j], 0x20));
            _mm256_storeu_ps(low + 8, _mm256_permute2f128_ps(c[j], a[j], 0x20));
            _mm256_storeu_ps(low + 16, _mm256_permute2f128_ps(c[j], d[j], 0x20));
            _mm256_storeu_ps(high, _mm256_permute2f128_ps(a[j], b[j], 0x31));
            _mm256_storeu_ps(high + 8, _mm256_permute2f128_ps(c[j], a[j], 0x31));
            _mm256_storeu_ps(high + 16, _mm256_permute2f128_ps(c[j], d[j], 0x31));
        }
    }
};

} // namespace

#include "base/util/Avx2TargetEnd.h"

u32 movePrecipitationDropsAvx2(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving) {
    return movePrecipitationDropsWith<Avx2Vectors>(input, begin, end, leaving);
}

u32 writePrecipitationQuadsAvx2(const PrecipitationQuadInput& input, u32 count, u8* out) {
    // Four groups at a time, then one.
    const u32 quadruples = PrecipitationQuadKernel<VectorPair<VectorPair<Avx2Vectors>>>(input).write(0, count, out);
    return PrecipitationQuadKernel<Avx2Vectors>(input).write(quadruples, count, out);
}

#else

u32 movePrecipitationDropsAvx2(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving) {
    return movePrecipitationDropsSse2(input, begin, end, leaving);
}

u32 writePrecipitationQuadsAvx2(const PrecipitationQuadInput&, u32, u8*) {
    return 0;
}

#endif
