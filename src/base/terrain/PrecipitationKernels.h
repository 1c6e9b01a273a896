#pragma once

#include "base/util/MathTypes.h"

// The drop loops of a precipitation frame, several drops at a time. Each is built for SSE2,
// AVX2 and AVX-512 and chosen by the processor; all give the same bytes as one drop at a time.

// What a chunk of drops is moved with: the drops' fields one array each, from the chunk's
// first drop on, the motion lanes of the chunk, and the frame's wind, time and box.
struct PrecipitationMoveInput {
    f32* position[3];
    const f32* fallSpeed;
    const f32* inverseMass;
    f32* motion[3];
    Vector3 wind;
    f32 dt;
    Vector3 minimum;
    Vector3 maximum;
};

// Moves the drops from begin on, before end, by their fall speed and the wind, and stores
// their new positions and their motion (at the same index in the motion lanes). A drop that
// leaves the box (a NaN coordinate counts as inside) is for the caller to wrap: given a
// leaving list, the mover moves it like the others, appends its index to the list and returns
// the list's length; without one, it stops there, leaves that drop untouched and returns its
// index (end when none leaves).
u32 movePrecipitationDropsSse2(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving);
// Only where the processor runs AVX2.
u32 movePrecipitationDropsAvx2(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving);
// Only where the processor runs AVX-512 F, BW and VBMI.
u32 movePrecipitationDropsAvx512(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving);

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
// the caller).
u32 writePrecipitationQuadsSse2(const PrecipitationQuadInput& input, u32 count, u8* out);
// Only where the processor runs AVX2.
u32 writePrecipitationQuadsAvx2(const PrecipitationQuadInput& input, u32 count, u8* out);
// Only where the processor runs AVX-512 F, BW and VBMI.
u32 writePrecipitationQuadsAvx512(const PrecipitationQuadInput& input, u32 count, u8* out);
