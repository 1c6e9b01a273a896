#include "base/terrain/FoliageVertex.h"

#include <algorithm>
#include <cmath>

namespace {

// The integer part of value, kept within [low, high] (NaN gives low).
i32 truncClamped(f32 value, i32 low, i32 high) {
    if (!(value >= static_cast<f32>(low))) return low;
    if (value >= static_cast<f32>(high)) return high;
    return static_cast<i32>(value);
}

i16 packTexCoord(f32 t) {
    return static_cast<i16>(truncClamped(t * 32767.0f, -32768, 32767));
}

} // namespace

u8 packFoliageNormal(f32 n) {
    return static_cast<u8>(truncClamped(n * 127.5f + 127.5f, 0, 255));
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
    vertex.heightFraction = static_cast<u8>(truncClamped(255.0f * v * cell.vSize, 0, 255));
    vertex.u = packTexCoord(u * cell.uSize + uOffset);
    vertex.v = packTexCoord(v * cell.vSize + cell.vOffset);
    return vertex;
}
