/*
 * Packs block-mesh vertices into the 20-byte foliage layout. Each scaled float passes through
 * truncClamped, which drops the fraction and bounds the result to its byte or short, and
 * makeFoliageVertex combines these packers with the growth state's texture cell.
 */
#include "base/terrain/FoliageVertex.h"

#include <algorithm>
#include <cmath>

namespace {

// The integer part of value, kept within [low, high] (NaN gives low).
i32 truncClamped(f32 value, i32 low, i32 high) {
    // The negated comparison also catches NaN, for which the cast below would be undefined.
    if (!(value >= static_cast<f32>(low))) return low;
    if (value >= static_cast<f32>(high)) return high;
    return static_cast<i32>(value);
}

} // namespace

i16 packFoliageTexCoord(f32 t) {
    return static_cast<i16>(truncClamped(t * 32767.0f, -32768, 32767));
}

u8 packFoliageHeightFraction(f32 v, f32 vSize) {
    return static_cast<u8>(truncClamped(255.0f * v * vSize, 0, 255));
}

u8 packFoliageNormal(f32 n) {
    // Maps -1 to 0, 0 to 127 (127.5 truncated) and 1 to 255.
    return static_cast<u8>(truncClamped(n * 127.5f + 127.5f, 0, 255));
}

u32 packFoliageNormalBits(const Vector3& n) {
    return packFoliageNormal(n.x) | packFoliageNormal(n.y) << 8 | packFoliageNormal(n.z) << 16;
}

FoliageVertex makeFoliageVertex(const Vector3& position, const Vector3& normal, f32 u, f32 v,
                                f32 uOffset, const FoliageTexCoords& cell) {
    FoliageVertex vertex;
    vertex.position[0] = position.x;
    vertex.position[1] = position.y;
    vertex.position[2] = position.z;
    vertex.normal[0] = packFoliageNormal(normal.x);
    vertex.normal[1] = packFoliageNormal(normal.y);
    vertex.normal[2] = packFoliageNormal(normal.z);
    vertex.heightFraction = packFoliageHeightFraction(v, cell.vSize);
    vertex.u = packFoliageTexCoord(u * cell.uSize + uOffset);
    vertex.v = packFoliageTexCoord(v * cell.vSize + cell.vOffset);
    return vertex;
}
