#pragma once

// The blocks of texels that TerrainLodColors computes at a time, and the instances of their
// kernel for the processor's vectors (each only called where the processor runs it).

#include "base/terrain/TerrainLodColors.h"

#include <cstddef>

namespace TerrainLodColorBlocks {

constexpr u32 BlockTexels = 256;

struct BlockInput {
    const u8* weights;
    u32 stride;
    u32 layerCount;
    const TerrainLodColors::LayerColor* colors;
};

// What a block needs besides its sums.
struct BlockOutput {
    const u8* global; // red, green, blue bytes per texel, or null
    f32 globalWeight;
    f32 bound;
    u8* planes[3]; // the bytes found per channel
    u8* open;      // non-zero: the bound leaves the texel's bytes open
    bool formulaFirst; // take the float formula for every texel without trying the sums first
};

// The colours from the sums: a single weighted layer (or none) gives its colour exactly, the
// others the quotient with the bound around it. True when the float formula gave the whole block.
using ColorBlock = bool (*)(const BlockInput&, u32, u32, const BlockOutput&, u8*);

bool colorBlockPlain(const BlockInput& input, u32 first, u32 count, const BlockOutput& output,
                     u8* out);
#if defined(__x86_64__) && defined(__GNUC__)
bool colorBlockAvx2(const BlockInput& input, u32 first, u32 count, const BlockOutput& output,
                    u8* out);
bool colorBlockAvx512(const BlockInput& input, u32 first, u32 count, const BlockOutput& output,
                      u8* out);
#endif

} // namespace TerrainLodColorBlocks
