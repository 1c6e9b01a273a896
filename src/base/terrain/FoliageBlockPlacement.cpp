/*
 * Turns a cell's size and block density into a bounded block count.
 */
#include "base/terrain/FoliageBlockPlacement.h"

u32 computeFoliageBlocksPerSide(f32 cellSize, f32 numBlocksPerUnit) {
    const f32 blocks = std::trunc(cellSize * numBlocksPerUnit);
    if (!(blocks > 0.0f)) return 0;
    // Capping before the cast keeps it within u32's range.
    if (blocks >= static_cast<f32>(FoliageBlockGrid::MaxBlocksPerSide))
        return FoliageBlockGrid::MaxBlocksPerSide;
    return static_cast<u32>(blocks);
}
