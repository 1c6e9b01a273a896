// The AVX-512 instance of the packed vertex transform: sixteen vertices at a time. Everything
// after the target pragma is compiled for AVX-512 F and BW and has internal linkage, except
// the entry, which is only called where the processor runs both; the headers come first so
// that no shared inline function gets an AVX-512 body here.

#include "base/physics/PackedVertexTransform.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw")
// GCC 12's AVX-512 unpack intrinsics merge into an undefined register, which it then warns
// about where they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "base/physics/PackedVertexGroups.h"

namespace {

struct Avx512Lanes {
    using F = __m512;
    using I = __m512i;
    static constexpr u32 Count = 16;

    static F splat(f32 value) { return _mm512_set1_ps(value); }
    static __m128 loadRow(const u8* at) { return _mm_loadu_ps(reinterpret_cast<const f32*>(at)); }
    static F loadRows(const u8* at, std::size_t size) {
        F v = _mm512_castps128_ps512(loadRow(at));
        v = _mm512_insertf32x4(v, loadRow(at + 4 * size), 1);
        v = _mm512_insertf32x4(v, loadRow(at + 8 * size), 2);
        return _mm512_insertf32x4(v, loadRow(at + 12 * size), 3);
    }
    static void storeRow(u8* at, __m128 v) { _mm_storeu_ps(reinterpret_cast<f32*>(at), v); }
    static void storeRows(u8* at, std::size_t size, F v) {
        storeRow(at, _mm512_castps512_ps128(v));
        storeRow(at + 4 * size, _mm512_extractf32x4_ps(v, 1));
        storeRow(at + 8 * size, _mm512_extractf32x4_ps(v, 2));
        storeRow(at + 12 * size, _mm512_extractf32x4_ps(v, 3));
    }
    static void storePairs(u8* at, std::size_t size, I v) {
        const F all = _mm512_castsi512_ps(v);
        storePair(at, size, _mm512_castps512_ps128(all));
        storePair(at + 4 * size, size, _mm512_extractf32x4_ps(all, 1));
        storePair(at + 8 * size, size, _mm512_extractf32x4_ps(all, 2));
        storePair(at + 12 * size, size, _mm512_extractf32x4_ps(all, 3));
    }
    static void storePair(u8* at, std::size_t size, __m128 v) {
        _mm_storel_pi(reinterpret_cast<__m64*>(at), v);
        _mm_storeh_pi(reinterpret_cast<__m64*>(at + size), v);
    }
    static F unpackLow(F a, F b) { return _mm512_unpacklo_ps(a, b); }
    static F unpackHigh(F a, F b) { return _mm512_unpackhi_ps(a, b); }
    static F unpackLowPairs(F a, F b) {
        return _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
    }
    static F unpackHighPairs(F a, F b) {
        return _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
    }
    static I unpackLowInts(I a, I b) { return _mm512_unpacklo_epi32(a, b); }
    static I unpackHighInts(I a, I b) { return _mm512_unpackhi_epi32(a, b); }
    static I toInts(F v) { return _mm512_castps_si512(v); }
    static I shiftLeft16(I v) { return _mm512_slli_epi32(v, 16); }
    static I shiftRightSigned16(I v) { return _mm512_srai_epi32(v, 16); }
    static F convert(I v) { return _mm512_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm512_cvttps_epi32(v); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }
    static I lowShortsOf(I a, I b) { return _mm512_mask_blend_epi16(0xAAAAAAAA, a, b); }
};

} // namespace

u32 transformPackedVertexGroupsAvx512(u8* destination, const u8* source, u32 count, u32 size,
                                      PackedDirections directions, const Matrix4& pose) {
    return transformVertexGroups<Avx512Lanes>(destination, source, count, size, directions,
                                              pose);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
