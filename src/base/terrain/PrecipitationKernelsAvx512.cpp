// The AVX-512 instances of the drop mover and quad writer: sixteen drops at a time, the
// reciprocal square root table looked up with byte permutes (VBMI) instead of a gather. Everything after the
// target pragma is compiled for AVX-512 and has internal linkage but the entry, which is only
// called where the processor runs AVX-512 F, BW and VBMI; the headers come first so that no
// shared inline function gets an AVX-512 body here. Multiply-adds stay unfused (the build
// turns floating-point contraction off).

#include "base/terrain/PrecipitationKernels.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "base/util/ReciprocalSqrt.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
// GCC 12 takes the undefined source vectors inside its own AVX-512 intrinsics for unset values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "base/terrain/PrecipitationMoveKernel.h"
#include "base/terrain/PrecipitationQuadKernel.h"
#include "base/terrain/PrecipitationVectorPair.h"

namespace {

// The table's entries hold only mantissa bits 15 to 22: one byte each, the whole table in
// eight registers' worth, made at compile time.
constexpr std::array<u8, 512> byteTable() {
    const std::array<u32, 512> entries = buildReciprocalSqrtTable();
    std::array<u8, 512> bytes{};
    for (u32 i = 0; i < 512; ++i) bytes[i] = static_cast<u8>(entries[i] >> 15);
    return bytes;
}

alignas(64) constexpr std::array<u8, 512> ByteTable = byteTable();

struct Avx512Vectors {
    using F = __m512;
    using I = __m512i;
    static constexpr u32 Width = 16;

    static F splat(f32 v) { return _mm512_set1_ps(v); }
    static I splatInt(u32 v) { return _mm512_set1_epi32(static_cast<i32>(v)); }
    static F load(const f32* at) { return _mm512_loadu_ps(at); }
    static I loadInt(const u32* at) { return _mm512_loadu_si512(at); }
    static I bits(F v) { return _mm512_castps_si512(v); }
    static F floats(I v) { return _mm512_castsi512_ps(v); }
    static I bitAnd(I a, I b) { return _mm512_and_si512(a, b); }
    static I bitOr(I a, I b) { return _mm512_or_si512(a, b); }
    static I add(I a, I b) { return _mm512_add_epi32(a, b); }
    static I subtract(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I shiftRight(I v, unsigned n) { return _mm512_srli_epi32(v, n); }
    static I shiftLeft(I v, unsigned n) { return _mm512_slli_epi32(v, n); }
    static F convert(I v) { return _mm512_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm512_cvttps_epi32(v); }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static F sqrt(F v) { return _mm512_sqrt_ps(v); }
    static F zeroNaN(F v, F test) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(test, test, _CMP_ORD_Q), v); }

    static __mmask16 firstLanes(u32 n) { return static_cast<__mmask16>((1u << n) - 1); }
    // Whole groups go through plain loads and stores, which are faster than masked ones.
    static F loadFirst(const f32* at, u32 n) {
        return n == Width ? _mm512_loadu_ps(at) : _mm512_maskz_loadu_ps(firstLanes(n), at);
    }
    static void storeFirst(f32* at, F v, u32 n) {
        if (n == Width)
            _mm512_storeu_ps(at, v);
        else
            _mm512_mask_storeu_ps(at, firstLanes(n), v);
    }
    static u32 outsideBits(F v, F low, F high) {
        return _mm512_cmp_ps_mask(v, low, _CMP_LT_OQ) | _mm512_cmp_ps_mask(v, high, _CMP_GT_OQ);
    }

    // table[index] for indices below 512: each permute looks up 128 bytes by the index's low
    // seven bits (in the lane's low byte), index bits 7 and 8 choose among the four.
    static I lookup(const u32*, I index) {
        I p[8];
        for (u32 k = 0; k < 8; ++k) p[k] = _mm512_load_si512(ByteTable.data() + 64 * k);
        const I q0 = _mm512_permutex2var_epi8(p[0], index, p[1]);
        const I q1 = _mm512_permutex2var_epi8(p[2], index, p[3]);
        const I q2 = _mm512_permutex2var_epi8(p[4], index, p[5]);
        const I q3 = _mm512_permutex2var_epi8(p[6], index, p[7]);
        const __mmask16 bit7 = _mm512_test_epi32_mask(index, splatInt(0x80));
        const __mmask16 bit8 = _mm512_test_epi32_mask(index, splatInt(0x100));
        const I low = _mm512_mask_blend_epi32(bit7, q0, q1);
        const I high = _mm512_mask_blend_epi32(bit7, q2, q3);
        return shiftLeft(bitAnd(_mm512_mask_blend_epi32(bit8, low, high), splatInt(0xFF)), 15);
    }

    // One corner of sixteen drops as vertices: vertex j holds drops j, j + 4, j + 8 and j + 12.
    static void transpose(const CornerLanes<Avx512Vectors>& c, F (&vertices)[4]) {
        const F xy01 = _mm512_unpacklo_ps(c.x, c.y), xy23 = _mm512_unpackhi_ps(c.x, c.y);
        const F zt01 = _mm512_unpacklo_ps(c.z, c.t), zt23 = _mm512_unpackhi_ps(c.z, c.t);
        vertices[0] = _mm512_shuffle_ps(xy01, zt01, 0x44);
        vertices[1] = _mm512_shuffle_ps(xy01, zt01, 0xEE);
        vertices[2] = _mm512_shuffle_ps(xy23, zt23, 0x44);
        vertices[3] = _mm512_shuffle_ps(xy23, zt23, 0xEE);
    }

    // Half h of a corner's vertex j: drops j + 8h and j + 8h + 4.
    static __m256 half(F v, u32 h) {
        return h == 0 ? _mm512_castps512_ps256(v)
                      : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
    }

    // Corners A, B, C, D of sixteen drops as their quads A, B, C, A, C, D, two vertices a
    // store.
    static void storeQuads(const CornerLanes<Avx512Vectors> (&corners)[4], u8* out) {
        F a[4], b[4], c[4], d[4];
        transpose(corners[0], a);
        transpose(corners[1], b);
        transpose(corners[2], c);
        transpose(corners[3], d);
        for (u32 h = 0; h < 2; ++h) {
            for (u32 j = 0; j < 4; ++j) {
                const __m256 va = half(a[j], h), vb = half(b[j], h), vc = half(c[j], h), vd = half(d[j], h);
                const u32 drop = j + 8 * h;
                auto* const low = reinterpret_cast<f32*>(out + static_cast<std::size_t>(drop) * 96);
                auto* const high = reinterpret_cast<f32*>(out + static_cast<std::size_t>(drop + 4) * 96);
                _mm256_storeu_ps(low, _mm256_permute2f128_ps(va, vb, 0x20));
                _mm256_storeu_ps(low + 8, _mm256_permute2f128_ps(vc, va, 0x20));
                _mm256_storeu_ps(low + 16, _mm256_permute2f128_ps(vc, vd, 0x20));
                _mm256_storeu_ps(high, _mm256_permute2f128_ps(va, vb, 0x31));
                _mm256_storeu_ps(high + 8, _mm256_permute2f128_ps(vc, va, 0x31));
                _mm256_storeu_ps(high + 16, _mm256_permute2f128_ps(vc, vd, 0x31));
            }
        }
    }
};

} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#endif

u32 movePrecipitationDropsAvx512(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving) {
    return movePrecipitationDropsWith<Avx512Vectors>(input, begin, end, leaving);
}

u32 writePrecipitationQuadsAvx512(const PrecipitationQuadInput& input, u32 count, u8* out) {
    // Two groups at a time, then one.
    const u32 pairs = PrecipitationQuadKernel<VectorPair<Avx512Vectors>>(input).write(0, count, out);
    return PrecipitationQuadKernel<Avx512Vectors>(input).write(pairs, count, out);
}

#else

u32 movePrecipitationDropsAvx512(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving) {
    return movePrecipitationDropsSse2(input, begin, end, leaving);
}

u32 writePrecipitationQuadsAvx512(const PrecipitationQuadInput&, u32, u8*) {
    return 0;
}

#endif
