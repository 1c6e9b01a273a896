#pragma once

#include "base/terrain/FoliageVertex.h"
#include "base/util/Types.h"

// The blocks of one cell build as the vertex writers take them: what each block's vertices
// share, one array per value (room for a whole number of groups of 8 blocks), and the block
// mesh one array per coordinate. Every block's vertices have one normal.
//
// Vertex i of block b is
//   position ((c m.x + s m.z) width + x, m.y height + y, (c m.z - s m.x) width + z),
//   the block's normal bits with the height fraction of stateBits in the top byte,
//   u packFoliageTexCoord(m.u uSize + uOffset) and v the low 16 bits of stateBits,
// where stateBits is stateBits[16 i + state].
struct FoliageBlockLanes {
    static constexpr u32 States = 16;

    u32 count = 0;       // blocks
    u32 vertexCount = 0; // per block
    const f32* cosAngle = nullptr;
    const f32* sinAngle = nullptr;
    const f32* width = nullptr;
    const f32* height = nullptr;
    const f32* x = nullptr;
    const f32* y = nullptr;
    const f32* z = nullptr;
    const f32* uOffset = nullptr;
    const f32* uSize = nullptr;
    const u32* normal = nullptr; // packed bytes x, y, z
    const u32* state = nullptr;  // below States
    const f32* meshX = nullptr;
    const f32* meshY = nullptr;
    const f32* meshZ = nullptr;
    const f32* meshU = nullptr;
    const u32* stateBits = nullptr; // height fraction << 24 | packed v, per vertex and state
};

// Writes the vertices of the blocks from first on, one block after the other.
void writeFoliageBlockLanes(const FoliageBlockLanes& lanes, u32 first, FoliageVertex* out);
// Writes the vertices of whole groups of 8 blocks from block first on, with AVX2 (call only
// where the processor runs it), to the bit the same as writeFoliageBlockLanes; returns the
// block after the last written.
u32 writeFoliageBlockLanesAvx2(const FoliageBlockLanes& lanes, u32 first, FoliageVertex* out);
