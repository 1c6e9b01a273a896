#pragma once

#include "base/util/Types.h"

#include <vector>

// Bits of a terrain patch's neighbour mask: the neighbour on that side draws a coarser level.
enum TerrainNeighbourMask : u32 {
    TerrainCoarserPreviousRow = 1,    // -z
    TerrainCoarserNextRow = 2,        // +z
    TerrainCoarserPreviousColumn = 4, // -x
    TerrainCoarserNextColumn = 8,     // +x
};

// The triangle strip over a patch of patchSize x patchSize vertices (vertex (x, z) has index
// z * patchSize + x) at a level of detail (step 2^level), as one strip whose row ends turn
// with degenerate triangles. On the sides named by the neighbour mask every vertex the
// neighbour one level coarser does not have moves onto its lower even neighbour.
std::vector<u32> buildTerrainPatchStrip(u32 patchSize, u32 level, u32 neighbourMask);
