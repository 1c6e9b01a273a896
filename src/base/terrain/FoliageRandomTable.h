#pragma once

#include "base/util/Types.h"

// The fixed random values every foliage layer places its blocks with, so that a rebuilt
// cell looks exactly as before and all layers share one pattern: 2048 floats in [0, 1]
// from a multiply-with-carry generator with fixed seeds. Built once per process, at the
// first use from whichever thread comes first; read-only afterwards.
class FoliageRandomTable {
public:
    static constexpr u32 Size = 2048;
    static constexpr u32 SeedZ = 177062381;
    static constexpr u32 SeedW = 533983477;

    static const f32* get();
    static f32 at(u32 index) { return get()[index % Size]; }
};
