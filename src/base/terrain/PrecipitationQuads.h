#pragma once

#include "base/util/MathTypes.h"

// What a frame's drop quads are built from: the drops' values one array each (position x, y,
// z, motion x, y, z, and the atlas indices) and the frame's camera and drop settings.
struct PrecipitationQuadInput {
    const f32* lane[6];
    const u32* atlas;
    Vector3 camera;
    Vector3 cameraDelta;
    Vector3 right;
    Vector3 up;
    f32 halfWidth;
    f32 halfHeight;
    f32 atlasStep;
    bool aligned; // quads stretched along the drop's motion
    bool streak;  // and tilted against the camera's own motion
};

// The quads of the first count drops, six vertices of 16 bytes each, several drops at a time.
// Returns how many drops were written (a multiple of the vector width, the rest is left to
// the caller). Each chooses its instruction set by the processor; all give the same bytes.
u32 writePrecipitationQuadsSse2(const PrecipitationQuadInput& input, u32 count, u8* out);
// Only where the processor runs AVX2.
u32 writePrecipitationQuadsAvx2(const PrecipitationQuadInput& input, u32 count, u8* out);
// Only where the processor runs AVX-512 F, BW and VBMI.
u32 writePrecipitationQuadsAvx512(const PrecipitationQuadInput& input, u32 count, u8* out);
