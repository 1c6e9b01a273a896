// The AVX2 instance of the density byte kernel. Everything after the target pragma is
// compiled for AVX2 and has internal linkage (the kernel template and its vectors), except
// the entry, which is only called where the processor runs AVX2; the headers come first so
// that no shared inline function gets an AVX2 body here.

#include "base/terrain/DensityByteKernels.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "base/terrain/DensityByteVectorKernel.h"

namespace {

struct Avx2Vectors {
    using V = __m256i;
    static constexpr std::size_t Width = 32;

    static V load(const u8* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    static void store(u8* at, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
    static V splat(u8 byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
    static V zero() { return _mm256_setzero_si256(); }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    static V bitOr(V a, V b) { return _mm256_or_si256(a, b); }
    static V bitXor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V andNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V equal(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    static V min(V a, V b) { return _mm256_min_epu8(a, b); }
    static V max(V a, V b) { return _mm256_max_epu8(a, b); }
    static V add(V a, V b) { return _mm256_add_epi8(a, b); }
    static V subtract(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V addSaturated(V a, V b) { return _mm256_adds_epu8(a, b); }
    static V subtractSaturated(V a, V b) { return _mm256_subs_epu8(a, b); }
    static V shiftRight(V v, u32 bits) {
        return _mm256_srl_epi16(v, _mm_cvtsi32_si128(static_cast<int>(bits)));
    }
    static V shiftLeft(V v, u32 bits) {
        return _mm256_sll_epi16(v, _mm_cvtsi32_si128(static_cast<int>(bits)));
    }
    static V byteSums(V v) { return _mm256_sad_epu8(v, zero()); }
    static V add64(V a, V b) { return _mm256_add_epi64(a, b); }
    static u64 total64(V v) {
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        return static_cast<u64>(_mm_cvtsi128_si64(half)) +
               static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
    }
    static bool allSet(V v) { return _mm256_movemask_epi8(v) == -1; }
    static bool allZero(V v) { return _mm256_testz_si256(v, v) != 0; }
    // Stores the 8-byte lanes of v where changed is not 0, without a branch: a vector
    // where nothing changed writes nothing.
    static void storeChanged(u8* at, V v, V changed) {
        const V unchanged = _mm256_cmpeq_epi64(changed, zero());
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(at), bitXor(unchanged, splat(0xFF)), v);
    }
};

} // namespace

void runDensityByteKernelAvx2(const DensityByteOperation& operation, u8* data, std::size_t start,
                              std::size_t count, DensityByteSums& sums) {
    runVectorOperation<Avx2Vectors>(operation, data, start, count, sums);
}

void runDensityByteUpdateAvx2(const DensityByteUpdate& update, u8* row, DensityByteSpan* spans,
                              std::size_t count) {
    runVectorUpdate<Avx2Vectors>(update, row, spans, count);
}

void runDensityByteGrowthAvx2(const DensityByteGrowth& growth, u8* row, DensityByteSpan* spans,
                              std::size_t count) {
    VectorGrowth<Avx2Vectors>::from(growth).run(row, spans, count);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
