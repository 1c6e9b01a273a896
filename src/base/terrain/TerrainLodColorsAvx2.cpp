// The AVX2 instance of the LOD colour blocks. Everything after the target pragma is compiled
// for AVX2 and has internal linkage, except the entry, which is only called where the processor
// runs AVX2; the headers come first so that no shared inline function gets an AVX2 body here.

#include "base/terrain/TerrainLodColorBlocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#include "base/terrain/TerrainLodColorKernel.h"

bool TerrainLodColorBlocks::colorBlockAvx2(const BlockInput& input, u32 first, u32 count,
                                           const BlockOutput& output, u8* out) {
    return colorBlockOf<LoopKernel<true>>(input, first, count, output, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
