#pragma once

#include "base/util/Types.h"

// The area argument of the density and bit map area operations: a corner and two edge
// vectors, in pixels unless a caller converts from world units first. Its corners, in
// order, are (x, z), + width, + width + height and + height.
struct DensityParallelogram {
    f32 x = 0.0f;
    f32 z = 0.0f;
    f32 widthX = 0.0f;
    f32 widthZ = 0.0f;
    f32 heightX = 0.0f;
    f32 heightZ = 0.0f;
};
