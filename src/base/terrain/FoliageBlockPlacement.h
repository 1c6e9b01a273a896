#pragma once

#include "base/terrain/FoliageRandomTable.h"
#include "base/util/Types.h"

#include <algorithm>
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
    u16 slot;              // the random table slot r0 ... r3 came from
    FoliageBlockTurn turn; // computeFoliageBlockTurn(r2, r3)
};

struct FoliageBlockGrid {
    static constexpr u32 MaxStates = 16;
    // A full cell of more blocks a side than this would not fit the largest vertex buffer
    // even with blocks of one triangle (256 x 256 x 3 vertices of 20 bytes is 3.75 MiB), and
    // a side of 1,024 made a build of a sparse cell take seconds.
    static constexpr u32 MaxBlocksPerSide = 256;

    u32 numBlocks = 0;            // B
    f32 densityPixelsPerCell = 0; // ppc
    f32 cellSize = 0;
    u32 mapSize = 0; // density pixels per side
    const f32* width = nullptr;                      // per state
    const f32* horizontalPositionVariance = nullptr; // per state
};

// trunc(cellSize * numBlocksPerUnit), within 0 .. MaxBlocksPerSide (NaN gives 0).
u32 computeFoliageBlocksPerSide(f32 cellSize, f32 numBlocksPerUnit);

// The pixels a cell's blocks look at and the distances they stand at: every row of the cell
// looks at the same pixel columns and puts its blocks at the same distances.
struct FoliageCellLayout {
    u32 blocks = 0; // per side
    u32 pixelX[FoliageBlockGrid::MaxBlocksPerSide];
    f32 blockX[FoliageBlockGrid::MaxBlocksPerSide];
    u32 pixelZ[FoliageBlockGrid::MaxBlocksPerSide];
    f32 blockZ[FoliageBlockGrid::MaxBlocksPerSide];

    FoliageCellLayout(const FoliageBlockGrid& grid, u32 ix, u32 iz) {
        blocks = std::min(grid.numBlocks, FoliageBlockGrid::MaxBlocksPerSide);
        const f32 ppc = grid.densityPixelsPerCell;
        const f32 blocksF = static_cast<f32>(blocks);
        const f32 ppb = ppc / blocksF;
        const u32 lastPixel = grid.mapSize - 1;
        const auto pixelAt = [&](u32 cell, u32 block) {
            const f32 p = std::trunc(static_cast<f32>(cell) * ppc + static_cast<f32>(block) * ppb);
            return p < static_cast<f32>(lastPixel) ? static_cast<u32>(p) : lastPixel;
        };
        for (u32 i = 0; i < blocks; ++i) {
            pixelX[i] = pixelAt(ix, i);
            blockX[i] = static_cast<f32>(blocks * ix + i) * grid.cellSize / blocksF;
            pixelZ[i] = pixelAt(iz, i);
            blockZ[i] = static_cast<f32>(blocks * iz + i) * grid.cellSize / blocksF;
        }
    }

    // Asks for every pixel row of the cell at once, so that a reader can bring the rows in
    // together instead of waiting on one after the other.
    template <typename PrefetchRow>
    void prefetch(PrefetchRow&& prefetchRow) const {
        if (blocks != 0)
            for (u32 j = 0; j < blocks; ++j) prefetchRow(pixelX[0], pixelX[blocks - 1], pixelZ[j]);
    }
    // Reads the first pixel of every row, one read independent of the others, so that the
    // rows' first bytes are on their way together where a prefetch alone would be dropped.
    template <typename ReadState>
    void touchRows(ReadState&& readState) const {
        u32 any = 0;
        for (u32 j = 0; j < blocks; ++j) {
            u32 state = 0;
            any |= static_cast<u32>(readState(pixelX[0], pixelZ[j], state));
        }
        asm volatile("" : : "r"(any));
    }
};

// Fills records (room for B² entries) for the cell at map cell indices (ix, iz) and returns
// how many were placed. readState(pixelX, pixelZ, state) tells whether the pixel holds a
// plant and its state; states of MaxStates or more place nothing.
//
// Before reading, prefetchRow(firstX, lastX, z) is called for every pixel row the cell reads
// from, so that a reader can bring the rows in at once instead of waiting on one after the
// other.
template <typename ReadState, typename PrefetchRow>
u32 placeFoliageBlocks(const FoliageBlockGrid& grid, u32 ix, u32 iz, ReadState&& readState,
                       FoliageBlockRecord* records, PrefetchRow&& prefetchRow) {
    const FoliageCellLayout layout(grid, ix, iz);
    const u32 blocks = layout.blocks;
    layout.prefetch(prefetchRow);
    // States beyond the tables place nothing: one more entry answers for all of them.
    bool placeable[FoliageBlockGrid::MaxStates + 1] = {};
    f32 variance[FoliageBlockGrid::MaxStates + 1] = {};
    for (u32 s = 0; s < FoliageBlockGrid::MaxStates; ++s) {
        placeable[s] = grid.width[s] > 0.0f;
        variance[s] = grid.horizontalPositionVariance[s];
    }
    const f32* const random = FoliageRandomTable::get();
    const FoliageBlockTurn* const turns = FoliageRandomTable::turns();
    u32 count = 0;
    u32 slot = 0;
    for (u32 j = 0; j < blocks; ++j) {
        const f32 blockZ = layout.blockZ[j];
        const u32 pixelZ = layout.pixelZ[j];
        for (u32 i = 0; i < blocks; ++i, slot = slot + 1 == FoliageRandomTable::Slots ? 0 : slot + 1) {
            // Every block is written at the end of the list and kept only where it is placed,
            // so that empty pixels cost no mispredicted branch; the list has room for all.
            u32 state = 0;
            const bool plant = readState(layout.pixelX[i], pixelZ, state);
            const u32 s = std::min(state, FoliageBlockGrid::MaxStates);
            const f32* const values = random + 4 * slot;
            FoliageBlockRecord& record = records[count];
            record.x = layout.blockX[i] + (values[0] - 0.5f) * variance[s];
            record.z = blockZ + (values[1] - 0.5f) * variance[s];
            record.r2 = values[2];
            record.r3 = values[3];
            record.state = static_cast<u8>(s);
            record.slot = static_cast<u16>(slot);
            record.turn = turns[slot];
            count += static_cast<u32>(plant & placeable[s]);
        }
    }
    return count;
}

template <typename ReadState>
u32 placeFoliageBlocks(const FoliageBlockGrid& grid, u32 ix, u32 iz, ReadState&& readState,
                       FoliageBlockRecord* records) {
    return placeFoliageBlocks(grid, ix, iz, readState, records, [](u32, u32, u32) {});
}
