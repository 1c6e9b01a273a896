#pragma once

#include "base/util/MathTypes.h"

// One vertex of a foliage cell (20 bytes): position relative to the terrain centre, the
// normal as three unsigned bytes, the block height fraction as a byte, and the texture
// coordinate as two signed normalised shorts.
struct FoliageVertex {
    f32 position[3];
    u8 normal[3];
    u8 heightFraction;
    i16 u;
    i16 v;
};
static_assert(sizeof(FoliageVertex) == 20, "the foliage declaration describes 20 bytes");

// A growth state's cell of the texture: u offset and u size already divided by the atlas
// size.
struct FoliageTexCoords {
    f32 uOffset;
    f32 vOffset;
    f32 uSize;
    f32 vSize;
};

// trunc(clamp(n * 127.5 + 127.5, 0, 255)).
u8 packFoliageNormal(f32 n);
// The three bytes of a normal, x in the lowest.
u32 packFoliageNormalBits(const Vector3& n);
// trunc(clamp(t * 32767, -32768, 32767)), NaN giving -32768.
i16 packFoliageTexCoord(f32 t);
// trunc(clamp(255 * v * vSize, 0, 255)), NaN giving 0.
u8 packFoliageHeightFraction(f32 v, f32 vSize);

// The vertex of a block-mesh vertex with texture coordinate (u, v) at position, with the
// normal given; uOffset is the state's u offset plus the block's atlas column. Values that
// a texture coordinate outside [0, 1] would push past a byte or a short are clamped.
FoliageVertex makeFoliageVertex(const Vector3& position, const Vector3& normal, f32 u, f32 v,
                                f32 uOffset, const FoliageTexCoords& cell);
