// The AVX-512 instance of the packed vertex transform: sixteen vertices at a time. Everything
// after the target pragma is compiled for AVX-512 F and has internal linkage, except
// the entry, which is only called where the processor runs it; the headers come first so
// that no shared inline function gets an AVX-512 body here.

#include "base/physics/PackedVertexTransform.h"

#include <cstddef>

#if defined(__x86_64__)
#include "base/util/Avx512TargetBegin.h"

#include "base/physics/PackedVertexGroups.h"

namespace {

struct Avx512Lanes {
    using F = __m512;
    using I = i32 __attribute__((vector_size(64)));
    static constexpr u32 Count = 16;
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }

    static F loadRows(const u8* at, std::size_t size) {
        F v = _mm512_castps128_ps512(loadBlock(at));
        for (u32 j = 1; j < 4; ++j) v = insert(v, loadBlock(at + 4 * j * size), j);
        return v;
    }
    static void storeRows(u8* at, std::size_t size, F v) {
        for (u32 j = 0; j < 4; ++j) storeBlock(at + 4 * j * size, extract(v, j));
    }
    static void storePairs(u8* at, std::size_t size, I v) {
        const F all = std::bit_cast<F>(v);
        for (u32 j = 0; j < 4; ++j) storeBlockPair(at + 4 * j * size, size, extract(all, j));
    }
    // Block j (the loops above are unrolled, so j is a constant).
    static __m128 extract(F v, u32 j) {
        switch (j) {
        case 1: return _mm512_extractf32x4_ps(v, 1);
        case 2: return _mm512_extractf32x4_ps(v, 2);
        case 3: return _mm512_extractf32x4_ps(v, 3);
        default: return _mm512_castps512_ps128(v);
        }
    }
    static F insert(F v, __m128 block, u32 j) {
        switch (j) {
        case 1: return _mm512_insertf32x4(v, block, 1);
        case 2: return _mm512_insertf32x4(v, block, 2);
        default: return _mm512_insertf32x4(v, block, 3);
        }
    }
};

} // namespace

u32 transformPackedVertexGroupsAvx512(u8* destination, const u8* source, u32 count, u32 size,
                                      PackedDirections directions, const Matrix4& pose) {
    return transformVertexGroups<Avx512Lanes>(destination, source, count, size, directions,
                                              pose);
}

#include "base/util/Avx512TargetEnd.h"
#endif
