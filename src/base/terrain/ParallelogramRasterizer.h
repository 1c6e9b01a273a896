#pragma once

#include "base/terrain/DensityParallelogram.h"
#include "base/util/Types.h"

// Index of the first largest of count values; 0 when count is below 2.
u32 findMaxFloatIndex(const f32* values, u32 count);

// Turns a parallelogram into rows of pixel spans on a width x height grid. Filled by begin,
// then read row by row: callers walk rowIndex from 0 to rowCount - 1, and after each row
// add 1 to firstRow, which getRowSpan reads as the current row.
//
// With offsets (0.5, 0.5) a pixel is covered when its centre lies inside or on the edge
// of the parallelogram (after clamping the corners to the grid); the bit vector maps use
// (-0.5, 0.5). Every span lies within the grid.
class ParallelogramRasterizer {
public:
    void begin(u32 gridWidth, u32 gridHeight, const DensityParallelogram& area, f32 startOffset,
               f32 endOffset);
    // The columns of the current row; none when firstColumn > lastColumn.
    void getRowSpan(u32 rowIndex, f32 startOffset, f32 endOffset, u32& firstColumnOfRow,
                    u32& lastColumnOfRow) const;

    f32 cornerX[4] = {};
    f32 cornerZ[4] = {};
    u32 maxXCorner = 0;
    u32 minXCorner = 0;
    u32 maxZCorner = 0;
    u32 topCorner = 0;
    u32 rightCorner = 0;
    u32 leftCorner = 0;
    f32 minX = 0.0f;
    f32 minZ = 0.0f;
    bool hasRightEdge = false;
    bool hasLeftEdge = false;
    f32 rightSlope = 0.0f;
    f32 leftSlope = 0.0f;
    f32 rightStart = 0.0f;
    f32 leftStart = 0.0f;
    f32 leftEnd = 0.0f;
    f32 rightEnd = 0.0f;
    u32 firstRow = 0;
    u32 rowCount = 0;
    u32 firstColumn = 0;
    u32 columnCount = 0;
    f32 rowOffset = 0.0f;
    f32 startOffset = 0.0f;
    f32 endOffset = 0.0f;
    u32 gridWidth = 0;
};
