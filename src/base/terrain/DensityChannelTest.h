#pragma once

#include "base/util/Types.h"

enum DensityCompareMode : u32 {
    DensityCompareEqual = 0,    // the type index must equal compareValue
    DensityCompareNotEqual = 1, // (any value but 0 and 2) the type index must differ
    DensityCompareNone = 2,     // no type-index test
};

// The per-pixel test of the density area operations: the pixel's type index against
// compareValue, and its value v of the channel range (firstChannel, numChannels) against
// [minValue, maxValue], mask (when not 0, v must share a bit with it) and exclusion (v must
// share none).
struct DensityChannelTest {
    u32 compareMode = DensityCompareNone;
    u32 compareValue = 0;
    u32 firstChannel = 0;
    u32 numChannels = 0; // at most 16
    i32 minValue = 0;
    i32 maxValue = 0x7FFFFFFF;
    u32 mask = 0;
    u32 exclusion = 0;

    bool valuePasses(u32 value) const {
        const i32 v = static_cast<i32>(value);
        return v >= minValue && v <= maxValue && (mask == 0 || (value & mask) != 0) &&
               (value & exclusion) == 0;
    }
};

// What a parallelogram operation hands back besides its sum.
struct DensityAreaCounters {
    u32 total = 0;     // pixels covered
    u32 matched = 0;   // reading operations: pixels that passed every test
    u32 written = 0;   // writing operations: pixels written
    i32 changeSum = 0; // adding operations: sum of (new - old) over written pixels
    // Writing operations: a pixel rectangle holding every written pixel.
    u32 changedX = 0;
    u32 changedZ = 0;
    u32 changedWidth = 0;
    u32 changedHeight = 0;
};
