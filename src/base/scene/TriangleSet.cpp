/*
 * Allocates the vertex arrays of a mesh according to a format mask.
 */
#include "base/scene/TriangleSet.h"

#include <cstddef>

namespace {

void allocateIf(bool present, std::vector<f32>& array, std::size_t size) {
    if (present) array.assign(size, 0.0f);
}

} // namespace

void TriangleSet::allocateVertexData(u32 count, u32 mask) {
    // Later calls cannot resize the set or add attributes. A call with count 0 stores its mask but
    // leaves the set open to a real allocation.
    if (vertexCount != 0) return;
    const std::size_t n = count;
    positions.assign(3 * n, 0.0f);
    for (u32 set = 0; set < 4; ++set)
        allocateIf((mask & texCoordFormatBit(set)) != 0, texCoords[set], 2 * n);
    allocateIf((mask & VertexFormatNormal) != 0, normals, 3 * n);
    allocateIf((mask & VertexFormatColor) != 0, colors, 3 * n);
    allocateIf((mask & VertexFormatSkinning) != 0, blendWeights, 4 * n);
    if ((mask & VertexFormatSkinning) != 0) blendIndices.assign(4 * n, 0);
    formatMask = mask;
    vertexCount = count;
}
