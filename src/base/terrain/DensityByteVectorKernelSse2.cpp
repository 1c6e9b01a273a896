// The SSE2 instance of the density byte kernel: SSE2 is part of every x86-64 processor.

#include "base/terrain/DensityByteVectorKernel.h"

#if DENSITY_VECTOR_KERNELS
#include <emmintrin.h>

namespace {

// Handed as a type argument to the kernel templates, which reach the registers through these
// static members alone; no object is ever made.
struct Sse2Vectors {
    using V = __m128i;
    static constexpr std::size_t Width = 16;

    // A row span can begin at any byte of the map, so loads and stores use the unaligned forms.
    static V load(const u8* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    static void store(u8* at, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
    static V splat(u8 byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
    static V zero() { return _mm_setzero_si128(); }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    static V bitOr(V a, V b) { return _mm_or_si128(a, b); }
    static V bitXor(V a, V b) { return _mm_xor_si128(a, b); }
    // ~a & b
    static V andNot(V a, V b) { return _mm_andnot_si128(a, b); }
    // Each equal byte becomes 0xFF and each other byte 0, so the result serves directly as a mask
    // for bitAnd and andNot.
    static V equal(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static V min(V a, V b) { return _mm_min_epu8(a, b); }
    static V max(V a, V b) { return _mm_max_epu8(a, b); }
    // Wraps modulo 256: 250 + 10 gives 4, where addSaturated gives 255.
    static V add(V a, V b) { return _mm_add_epi8(a, b); }
    static V subtract(V a, V b) { return _mm_sub_epi8(a, b); }
    static V addSaturated(V a, V b) { return _mm_adds_epu8(a, b); }
    static V subtractSaturated(V a, V b) { return _mm_subs_epu8(a, b); }
    // Shifts of 16-bit lanes; callers mask off what crosses between the bytes.
    static V shiftRight(V v, u32 bits) {
        // The count goes through a register because it is known only at run time. Lane 0x0180
        // shifted by 1 gives 0x00C0: the upper byte's low bit lands in the lower byte.
        return _mm_srl_epi16(v, _mm_cvtsi32_si128(static_cast<int>(bits)));
    }
    static V shiftLeft(V v, u32 bits) {
        return _mm_sll_epi16(v, _mm_cvtsi32_si128(static_cast<int>(bits)));
    }
    // Sums of each 8 bytes, in 64-bit lanes.
    static V byteSums(V v) { return _mm_sad_epu8(v, zero()); }
    static V add64(V a, V b) { return _mm_add_epi64(a, b); }
    static u64 total64(V v) {
        return static_cast<u64>(_mm_cvtsi128_si64(v)) +
               static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    }
    // Looks at the top bit of each byte only, so v should be a comparison result, whose bytes are
    // 0xFF or 0.
    static bool allSet(V v) { return _mm_movemask_epi8(v) == 0xFFFF; }
    static bool allZero(V v) { return allSet(equal(v, zero())); }
    // Stores v where changed is not 0.
    static void storeChanged(u8* at, V v, V changed) {
        // One changed byte makes all 16 be written, so v must hold the old values wherever changed
        // is 0.
        if (!allZero(changed)) store(at, v);
    }
};

} // namespace

void runDensityByteKernelSse2(const DensityByteOperation& operation, u8* data, std::size_t start,
                              std::size_t count, DensityByteSums& sums) {
    runVectorOperation<Sse2Vectors>(operation, data, start, count, sums);
}

void runDensityByteUpdateSse2(const DensityByteUpdate& update, u8* row, DensityByteSpan* spans,
                              std::size_t count) {
    runVectorUpdate<Sse2Vectors>(update, row, spans, count);
}

void runDensityByteGrowthSse2(const DensityByteGrowth& growth, u8* row, DensityByteSpan* spans,
                              std::size_t count) {
    VectorGrowth<Sse2Vectors>::from(growth).run(row, spans, count);
}

#endif
