#pragma once

#include "base/util/Types.h"

// A block's turn about the vertical axis.
struct FoliageBlockTurn {
    f32 cosAngle;
    f32 sinAngle;
};

// The turn of a block whose size and turn values are r2 and r3: an angle of 2 pi (r2 + r3).
FoliageBlockTurn computeFoliageBlockTurn(f32 r2, f32 r3);

// The fixed random values every foliage layer places its blocks with, so that a rebuilt
// cell looks exactly as before and all layers share one pattern: 2048 floats in [0, 1]
// from a multiply-with-carry generator with fixed seeds. Built once per process, at the
// first use from whichever thread comes first; read-only afterwards.
class FoliageRandomTable {
public:
    static constexpr u32 Size = 2048;
    static constexpr u32 SeedZ = 177062381;
    static constexpr u32 SeedW = 533983477;

    // Each block takes four values in a row (two for its spot, two for its size and turn),
    // so a cell's blocks repeat after Slots blocks.
    static constexpr u32 Slots = Size / 4;

    static const f32* get();
    static f32 at(u32 index) { return get()[index % Size]; }

    // Per slot, the turn about the vertical axis of the block that takes the slot's values
    // (computeFoliageBlockTurn of its r2 and r3), worked out once.
    static const FoliageBlockTurn* turns();
};
