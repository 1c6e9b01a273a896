/*
 * Turns the per-block and per-mesh-vertex arrays into finished vertices in plain scalar code,
 * starting at whichever block a wider writer stopped at.
 */
#include "base/terrain/FoliageBlockLanes.h"

#include <cstring>

void writeFoliageBlockLanes(const FoliageBlockLanes& lanes, u32 first, FoliageVertex* out) {
    const u32 n = lanes.vertexCount;
    // out is the place of block 0, not of block first, so successive writers can share one
    // unchanged pointer.
    FoliageVertex* vertex = out + static_cast<std::size_t>(first) * n;
    for (u32 b = first; b < lanes.count; ++b) {
        const f32 c = lanes.cosAngle[b], s = lanes.sinAngle[b];
        const f32 width = lanes.width[b], height = lanes.height[b];
        // With bits moved to the block's state, steps of 16 reach each vertex's entry: state 3 of
        // vertex 2 is entry 35.
        const u32* const bits = lanes.stateBits + lanes.state[b];
        for (u32 i = 0; i < n; ++i, ++vertex) {
            const f32 mx = lanes.meshX[i], mz = lanes.meshZ[i];
            vertex->position[0] = (c * mx + s * mz) * width + lanes.x[b];
            vertex->position[1] = lanes.meshY[i] * height + lanes.y[b];
            vertex->position[2] = (c * mz - s * mx) * width + lanes.z[b];
            const u32 stateBits = bits[FoliageBlockLanes::States * i];
            const u32 normal = lanes.normal[b] | (stateBits & 0xFF000000u);
            std::memcpy(vertex->normal, &normal, sizeof(normal));
            vertex->u = packFoliageTexCoord(lanes.meshU[i] * lanes.uSize[b] + lanes.uOffset[b]);
            vertex->v = static_cast<i16>(stateBits & 0xFFFF);
        }
    }
}
