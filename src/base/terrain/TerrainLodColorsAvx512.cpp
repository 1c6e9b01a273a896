// The AVX-512 instance of the LOD colour blocks. Everything after the target pragma is compiled
// for AVX-512 and has internal linkage, except the entry, which is only called where the processor
// runs AVX-512; the headers come first so that no shared inline function gets an AVX-512 body here.

#include "base/terrain/TerrainLodColorBlocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)

#if defined(__clang__)
#pragma clang attribute push(                                                                      \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma,prefer-vector-width=512"))),     \
    apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma,prefer-vector-width=512")
#endif

#include "base/terrain/TerrainLodColorKernel.h"

void TerrainLodColorBlocks::colorBlockAvx512(const BlockInput& input, u32 first, u32 count,
                                             const BlockOutput& output, u8* out) {
    colorBlockOf<true>(input, first, count, output, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
