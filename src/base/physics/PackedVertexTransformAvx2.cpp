// The AVX2 instance of the packed vertex transform: eight vertices at a time. Everything
// after the target pragma is compiled for AVX2 and has internal linkage, except the entry,
// which is only called where the processor runs AVX2; the headers come first so that no
// shared inline function gets an AVX2 body here.

#include "base/physics/PackedVertexTransform.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "base/physics/PackedVertexGroups.h"

namespace {

struct Avx2Lanes {
    using F = __m256;
    using I = __m256i;
    static constexpr u32 Count = 8;

    static F splat(f32 value) { return _mm256_set1_ps(value); }
    static F loadRows(const u8* at, std::size_t size) {
        const __m128 low = _mm_loadu_ps(reinterpret_cast<const f32*>(at));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(low),
                                    _mm_loadu_ps(reinterpret_cast<const f32*>(at + 4 * size)), 1);
    }
    static void storeRows(u8* at, std::size_t size, F v) {
        _mm_storeu_ps(reinterpret_cast<f32*>(at), _mm256_castps256_ps128(v));
        _mm_storeu_ps(reinterpret_cast<f32*>(at + 4 * size), _mm256_extractf128_ps(v, 1));
    }
    static void storePairs(u8* at, std::size_t size, I v) {
        const __m256d both = _mm256_castsi256_pd(v);
        storePair(at, size, _mm256_castpd256_pd128(both));
        storePair(at + 4 * size, size, _mm256_extractf128_pd(both, 1));
    }
    static void storePair(u8* at, std::size_t size, __m128d v) {
        _mm_storel_pd(reinterpret_cast<double*>(at), v);
        _mm_storeh_pd(reinterpret_cast<double*>(at + size), v);
    }
    static F unpackLow(F a, F b) { return _mm256_unpacklo_ps(a, b); }
    static F unpackHigh(F a, F b) { return _mm256_unpackhi_ps(a, b); }
    static F unpackLowPairs(F a, F b) {
        return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
    }
    static F unpackHighPairs(F a, F b) {
        return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
    }
    static I unpackLowInts(I a, I b) { return _mm256_unpacklo_epi32(a, b); }
    static I unpackHighInts(I a, I b) { return _mm256_unpackhi_epi32(a, b); }
    static I toInts(F v) { return _mm256_castps_si256(v); }
    static I shiftLeft16(I v) { return _mm256_slli_epi32(v, 16); }
    static I shiftRightSigned16(I v) { return _mm256_srai_epi32(v, 16); }
    static F convert(I v) { return _mm256_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm256_cvttps_epi32(v); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static I lowShortsOf(I a, I b) { return _mm256_blend_epi16(a, b, 0xAA); }
};

} // namespace

u32 transformPackedVertexGroupsAvx2(u8* destination, const u8* source, u32 count, u32 size,
                                    PackedDirections directions, const Matrix4& pose) {
    return transformVertexGroups<Avx2Lanes>(destination, source, count, size, directions, pose);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
