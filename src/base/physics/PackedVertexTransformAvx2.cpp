// The AVX2 instance of the packed vertex transform: eight vertices at a time. Everything
// after the target pragma is compiled for AVX2 and has internal linkage, except the entry,
// which is only called where the processor runs AVX2; the headers come first so that no
// shared inline function gets an AVX2 body here.

#include "base/physics/PackedVertexTransform.h"

#include <cstddef>

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

#include "base/physics/PackedVertexGroups.h"

namespace {

struct Avx2Lanes {
    using F = __m256;
    using I = i32 __attribute__((vector_size(32)));
    static constexpr u32 Count = 8;
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }

    static F loadRows(const u8* at, std::size_t size) {
        return _mm256_set_m128(loadBlock(at + 4 * size), loadBlock(at));
    }
    static void storeRows(u8* at, std::size_t size, F v) {
        storeBlock(at, _mm256_castps256_ps128(v));
        storeBlock(at + 4 * size, _mm256_extractf128_ps(v, 1));
    }
    static void storePairs(u8* at, std::size_t size, I v) {
        const F all = std::bit_cast<F>(v);
        storeBlockPair(at, size, _mm256_castps256_ps128(all));
        storeBlockPair(at + 4 * size, size, _mm256_extractf128_ps(all, 1));
    }
};

} // namespace

u32 transformPackedVertexGroupsAvx2(u8* destination, const u8* source, u32 count, u32 size,
                                    PackedDirections directions, const Matrix4& pose) {
    return transformVertexGroups<Avx2Lanes>(destination, source, count, size, directions, pose);
}

#include "base/util/Avx2TargetEnd.h"
#endif
