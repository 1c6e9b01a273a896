#pragma once

#include "base/terrain/FoliageRandomTable.h"
#include "base/util/Types.h"

#include <cmath>

// Where the blocks of one foliage cell stand: a cell of B x B blocks, each block looking at
// one density pixel; a block is placed where that pixel holds a plant whose state has a
// width, at the block corner moved by the state's position variance. Random values come
// from the fixed table, starting afresh for every cell, so every cell of every layer uses
// the same pattern and a rebuilt cell is identical.

// One placed block, in world distances from the terrain's corner.
struct FoliageBlockRecord {
    f32 x;
    f32 z;
    f32 r2;
    f32 r3;
    u8 state;
};

struct FoliageBlockGrid {
    static constexpr u32 MaxStates = 16;
    // A cell side of more blocks than this could never be drawn (a full cell would need
    // far more than the largest vertex buffer) and would only make every build slow.
    static constexpr u32 MaxBlocksPerSide = 1024;

    u32 numBlocks = 0;            // B
    f32 densityPixelsPerCell = 0; // ppc
    f32 cellSize = 0;
    u32 mapSize = 0; // density pixels per side
    const f32* width = nullptr;                      // per state
    const f32* horizontalPositionVariance = nullptr; // per state
};

// trunc(cellSize * numBlocksPerUnit), within 0 .. MaxBlocksPerSide (NaN gives 0).
u32 computeFoliageBlocksPerSide(f32 cellSize, f32 numBlocksPerUnit);

// Fills records (room for B² entries) for the cell at map cell indices (ix, iz) and returns
// how many were placed. readState(pixelX, pixelZ, state) tells whether the pixel holds a
// plant and its state; states of MaxStates or more place nothing.
template <typename ReadState>
u32 placeFoliageBlocks(const FoliageBlockGrid& grid, u32 ix, u32 iz, ReadState&& readState,
                       FoliageBlockRecord* records) {
    const u32 blocks = grid.numBlocks;
    const f32 ppc = grid.densityPixelsPerCell;
    const f32 blocksF = static_cast<f32>(blocks);
    const f32 ppb = ppc / blocksF;
    const u32 lastPixel = grid.mapSize - 1;
    const f32* const random = FoliageRandomTable::get();
    u32 count = 0;
    u32 k = 0;
    for (u32 j = 0; j < blocks; ++j) {
        const u32 bz = blocks * iz + j;
        const f32 pz = std::trunc(static_cast<f32>(iz) * ppc + static_cast<f32>(j) * ppb);
        const u32 pixelZ = pz < static_cast<f32>(lastPixel) ? static_cast<u32>(pz) : lastPixel;
        for (u32 i = 0; i < blocks; ++i, k += 4) {
            const u32 bx = blocks * ix + i;
            const f32 px = std::trunc(static_cast<f32>(ix) * ppc + static_cast<f32>(i) * ppb);
            const u32 pixelX = px < static_cast<f32>(lastPixel) ? static_cast<u32>(px) : lastPixel;
            u32 state = 0;
            if (!readState(pixelX, pixelZ, state) || state >= FoliageBlockGrid::MaxStates ||
                !(grid.width[state] > 0.0f))
                continue;
            const f32 variance = grid.horizontalPositionVariance[state];
            FoliageBlockRecord& record = records[count++];
            record.x = static_cast<f32>(bx) * grid.cellSize / blocksF +
                       (random[k % FoliageRandomTable::Size] - 0.5f) * variance;
            record.z = static_cast<f32>(bz) * grid.cellSize / blocksF +
                       (random[(k + 1) % FoliageRandomTable::Size] - 0.5f) * variance;
            record.r2 = random[(k + 2) % FoliageRandomTable::Size];
            record.r3 = random[(k + 3) % FoliageRandomTable::Size];
            record.state = static_cast<u8>(state);
        }
    }
    return count;
}
