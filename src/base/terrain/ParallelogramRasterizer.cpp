/*
 * Turns a parallelogram into spans of pixels, one row at a time. begin clamps the four corners to
 * the grid, orders them around the topmost one and stores the sides as lines slope * t + start,
 * with x measured from minX and t in rows below the top corner. getRowSpan then evaluates two of
 * these lines for a row. It relies on begin having run and on the caller raising firstRow in step
 * with rowIndex.
 */
#include "base/terrain/ParallelogramRasterizer.h"

#include <cmath>

namespace {

// Below 0 or not a number: 0; above limit: limit.
f32 clampTo(f32 value, f32 limit) {
    // The negated comparison is what catches a NaN; testing value < 0 would let it through.
    if (!(value >= 0.0f)) return 0.0f;
    return value > limit ? limit : value;
}

// The first index holding the smallest value.
u32 findMinFloatIndex(const f32* values, u32 count) {
    u32 best = 0;
    for (u32 i = 1; i < count; ++i)
        if (values[i] < values[best]) best = i;
    return best;
}

// trunc toward zero of a value that is at least -1 (the clamped corners plus an offset of
// at most one half), as a count of pixels.
i32 truncate(f32 value) {
    return static_cast<i32>(value);
}

constexpr f32 FlatEdge = 0.0001f;

} // namespace

u32 findMaxFloatIndex(const f32* values, u32 count) {
    u32 best = 0;
    for (u32 i = 1; i < count; ++i)
        if (values[i] > values[best]) best = i;
    return best;
}

void ParallelogramRasterizer::begin(u32 width, u32 height, const DensityParallelogram& area,
                                    f32 start, f32 end) {
    *this = ParallelogramRasterizer();
    startOffset = start;
    endOffset = end;
    gridWidth = width;
    // The reset above left rowCount at 0, so callers walk no rows, and width - 1 below cannot wrap
    // around.
    if (width == 0 || height == 0) return;

    const f32 xs[4] = {area.x, area.x + area.widthX, area.x + area.widthX + area.heightX,
                       area.x + area.heightX};
    const f32 zs[4] = {area.z, area.z + area.widthZ, area.z + area.widthZ + area.heightZ,
                       area.z + area.heightZ};
    for (u32 i = 0; i < 4; ++i) {
        cornerX[i] = clampTo(xs[i], static_cast<f32>(width - 1));
        cornerZ[i] = clampTo(zs[i], static_cast<f32>(height - 1));
    }
    maxXCorner = findMaxFloatIndex(cornerX, 4);
    minXCorner = findMinFloatIndex(cornerX, 4);
    maxZCorner = findMaxFloatIndex(cornerZ, 4);
    topCorner = findMinFloatIndex(cornerZ, 4);

    // The top corner's neighbours, sorted by the direction cosine of the edge to them.
    const u32 next = (topCorner + 1) % 4;
    const u32 previous = (topCorner + 3) % 4;
    const auto cosine = [&](u32 corner) {
        const f32 dx = cornerX[corner] - cornerX[topCorner];
        const f32 dz = cornerZ[corner] - cornerZ[topCorner];
        return dx / std::sqrt(dx * dx + dz * dz);
    };
    // A larger cosine means further right. An edge of length 0 gives 0 / 0, a NaN that makes the
    // comparison false, so next then counts as the right corner.
    const bool swap = cosine(next) < cosine(previous);
    rightCorner = swap ? previous : next;
    leftCorner = swap ? next : previous;

    minX = cornerX[minXCorner];
    minZ = cornerZ[topCorner];
    const f32 topX = cornerX[topCorner];
    const f32 rightDz = cornerZ[rightCorner] - cornerZ[topCorner];
    const f32 leftDz = cornerZ[leftCorner] - cornerZ[topCorner];
    if (std::fabs(rightDz) > FlatEdge) {
        hasRightEdge = true;
        rightSlope = (cornerX[rightCorner] - topX) / rightDz;
        rightStart = topX - minX;
        // Below the left corner the left side runs parallel to the right edge; this is that line's
        // value at t = 0. Corners (4, 0), (8, 4), (4, 8), (0, 4) give rightSlope 1 and leftEnd -4,
        // so the row at t = 6 starts at x = 2.
        leftEnd = (cornerX[leftCorner] - minX) - (cornerZ[leftCorner] - minZ) * rightSlope;
    }
    if (std::fabs(leftDz) > FlatEdge) {
        hasLeftEdge = true;
        leftSlope = (cornerX[leftCorner] - topX) / leftDz;
        leftStart = topX - minX;
        rightEnd = (cornerX[rightCorner] - minX) - (cornerZ[rightCorner] - minZ) * leftSlope;
    }

    const i32 rowStart = truncate(minZ + start);
    const i32 rowEnd = truncate(cornerZ[maxZCorner] + end);
    const i32 columnStart = truncate(minX + start);
    const i32 columnEnd = truncate(cornerX[maxXCorner] + end);
    firstRow = static_cast<u32>(rowStart > 0 ? rowStart : 0);
    // Rows end inside the grid whatever offsets were given.
    const i32 lastRow = rowEnd < static_cast<i32>(height) ? rowEnd : static_cast<i32>(height) - 1;
    rowCount = lastRow >= static_cast<i32>(firstRow) ? static_cast<u32>(lastRow) - firstRow + 1 : 0;
    firstColumn = static_cast<u32>(columnStart > 0 ? columnStart : 0);
    columnCount = columnEnd >= columnStart ? static_cast<u32>(columnEnd - columnStart + 1) : 0;
    // Rows from the top corner to the first row. It stays fixed while callers raise firstRow,
    // which is why getRowSpan adds rowIndex to it.
    rowOffset = static_cast<f32>(firstRow) - minZ;
}

void ParallelogramRasterizer::getRowSpan(u32 rowIndex, f32 start, f32 end, u32& firstColumnOfRow,
                                         u32& lastColumnOfRow) const {
    const f32 t = rowOffset + static_cast<f32>(rowIndex);
    const f32 row = static_cast<f32>(firstRow);
    const f32 limit = static_cast<f32>(columnCount) - 1.0f;
    f32 left, right;
    if (!hasLeftEdge && !hasRightEdge) {
        // A flat parallelogram: the row through it from its smallest to its largest x.
        left = 0.0f;
        right = cornerX[maxXCorner] - minX;
    } else {
        // The left side follows the left edge down to the left corner and then the parallel of the
        // right edge. An upright rectangle has a level top edge and no right slope, so both sides
        // use leftSlope 0, from leftStart 0 to rightEnd, its width.
        left = (cornerZ[leftCorner] > row && hasLeftEdge) || !hasRightEdge
                   ? leftSlope * t + leftStart
                   : rightSlope * t + leftEnd;
        right = (cornerZ[rightCorner] > row && hasRightEdge) || !hasLeftEdge
                    ? rightSlope * t + rightStart
                    : leftSlope * t + rightEnd;
    }
    left = clampTo(left, limit);
    right = clampTo(right, limit);
    const i32 first = truncate(minX + left + start);
    firstColumnOfRow = first > 0 ? static_cast<u32>(first) : 0;
    const i32 last = truncate(minX + right + end);
    // Rounding at the right edge must not leave the grid.
    lastColumnOfRow = last < static_cast<i32>(gridWidth) ? static_cast<u32>(last) : gridWidth - 1;
}
