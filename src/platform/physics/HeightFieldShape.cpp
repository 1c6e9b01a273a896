/*
 * Answers Bullet's box queries and the shape's own ray queries from a grid of heights, without
 * building a triangle mesh. Coordinates in the shape's frame are divided by the row and column
 * scales to find cells, and a cell's two triangles are then fetched and scaled back into that
 * frame. Box queries pass over every cell under the box, while rays step from cell to cell and
 * stop at the first hit. Both number triangles alike and drop holes by the combined material, so a
 * triangle index means the same to either.
 */
#include "platform/physics/HeightFieldShape.h"

#include "platform/physics/PhysicsHeightField.h"

#include <BulletCollision/BroadphaseCollision/btBroadphaseProxy.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>

namespace {
// Möller–Trumbore, both faces: the fraction along from → from + delta, or false.
bool intersectTriangle(const btVector3 corners[3], const btVector3& from, const btVector3& delta,
                       btScalar& fraction) {
    const btVector3 e1 = corners[1] - corners[0], e2 = corners[2] - corners[0];
    const btVector3 p = delta.cross(e2);
    const btScalar det = e1.dot(p);
    // A determinant near zero means that the segment runs parallel to the triangle or that the
    // triangle has no area; dividing by it would give meaningless fractions.
    if (std::fabs(det) < 1e-12f) return false;
    const btScalar inv = 1.0f / det;
    const btVector3 s = from - corners[0];
    // Points on an edge belong to both triangles, whatever the rounding.
    constexpr btScalar edge = 1e-5f;
    const btScalar u = s.dot(p) * inv;
    if (u < -edge || u > 1.0f + edge) return false;
    const btVector3 q = s.cross(e1);
    const btScalar v = delta.dot(q) * inv;
    if (v < -edge || u + v > 1.0f + edge) return false;
    fraction = e2.dot(q) * inv;
    return fraction >= 0.0f && fraction <= 1.0f;
}

// A value on the far border belongs to the last cell: 4.0 with 4 cells gives 3. There must be at
// least one cell, or the clamp's range would be reversed.
i32 clampCell(btScalar value, u32 cells) {
    return std::clamp(static_cast<i32>(std::floor(value)), 0, static_cast<i32>(cells) - 1);
}
} // namespace

// The field is held by reference, so it must outlive the shape.
HeightFieldShape::HeightFieldShape(const PhysicsHeightField& field, const Scale& scale,
                                   u16 materialHighBits, u16 holeMaterial)
    : field(field), scale(scale), materialHighBits(materialHighBits), holeMaterial(holeMaterial) {
    // A concave type that Bullet treats as plain triangles everywhere; its custom concave
    // type is taken by signed distance fields.
    m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
}

// A negative scale puts the field on the other side of the origin, hence the min and max: 5 rows
// at a scale of -2 span x from -8 to 0.
void HeightFieldShape::localBounds(btVector3& low, btVector3& high) const {
    const btScalar a = field.getMinHeight() * scale.height, b = field.getMaxHeight() * scale.height;
    const btScalar x = (field.getNumRows() - 1) * scale.row;
    const btScalar z = (field.getNumColumns() - 1) * scale.column;
    low = btVector3(std::min(0.0f, x), std::min(a, b), std::min(0.0f, z));
    high = btVector3(std::max(0.0f, x), std::max(a, b), std::max(0.0f, z));
}

void HeightFieldShape::getAabb(const btTransform& t, btVector3& aabbMin, btVector3& aabbMax) const {
    btVector3 low, high;
    localBounds(low, high);
    // Padded, so that rays along the field's very edges still reach it.
    btTransformAabb(low, high, getMargin() + 0.001f, t, aabbMin, aabbMax);
}

// Zero inertia suits a body that does not move, the use Bullet intends for concave shapes.
void HeightFieldShape::calculateLocalInertia(btScalar, btVector3& inertia) const {
    inertia.setValue(0.0f, 0.0f, 0.0f);
}

// Holes are recognised by comparing this combined value, so the hole material must carry the same
// high bits to match. An index past the end yields the high bits alone.
u16 HeightFieldShape::getTriangleMaterial(u32 triangle) const {
    if (triangle >= field.getTriangleCount()) return materialHighBits;
    return static_cast<u16>(materialHighBits | field.getTriangleMaterial(triangle));
}

void HeightFieldShape::getTriangle(u32 triangle, btVector3 corners[3]) const {
    Vector3 grid[3];
    field.getTriangle(triangle, grid);
    for (u32 i = 0; i < 3; ++i)
        corners[i] = btVector3(grid[i].x * scale.row, grid[i].y * scale.height,
                               grid[i].z * scale.column);
}

void HeightFieldShape::processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                                           const btVector3& aabbMax) const {
    const u32 rowCells = field.getNumRows() - 1, columnCells = field.getNumColumns() - 1;
    // A negative scale reverses the order: x from -6 to -2 at a row scale of -2 gives 3 and 1. The
    // uses below therefore take min and max again.
    const btScalar r0 = aabbMin.x() / scale.row, r1 = aabbMax.x() / scale.row;
    const btScalar c0 = aabbMin.z() / scale.column, c1 = aabbMax.z() / scale.column;
    // This must come before the clamping, which would otherwise pull a box lying outside the field
    // onto its border cells.
    if (std::max(r0, r1) < 0.0f || std::min(r0, r1) > rowCells || std::max(c0, c1) < 0.0f ||
        std::min(c0, c1) > columnCells)
        return;
    const i32 rowLow = clampCell(std::min(r0, r1), rowCells);
    const i32 rowHigh = clampCell(std::max(r0, r1), rowCells);
    const i32 columnLow = clampCell(std::min(c0, c1), columnCells);
    const i32 columnHigh = clampCell(std::max(c0, c1), columnCells);
    for (i32 r = rowLow; r <= rowHigh; ++r)
        for (i32 c = columnLow; c <= columnHigh; ++c)
            for (u32 half = 0; half < 2; ++half) {
                // Cells are counted along the columns first, two triangles each: with 4 column
                // cells, cell (2, 1) holds triangles 18 and 19. hitCell relies on the same
                // numbering.
                const u32 triangle = 2 * (r * columnCells + c) + half;
                if (isHole(triangle)) continue;
                btVector3 corners[3];
                getTriangle(triangle, corners);
                const btScalar low = std::min({corners[0].y(), corners[1].y(), corners[2].y()});
                const btScalar high = std::max({corners[0].y(), corners[1].y(), corners[2].y()});
                if (low > aabbMax.y() || high < aabbMin.y()) continue;
                callback->processTriangle(corners, 0, static_cast<int>(triangle));
            }
}

// Whether the ray's height over [tIn, tOut] reaches the cell's range of heights.
bool HeightFieldShape::cellCrossesRay(u32 row, u32 column, const btVector3& from,
                                      const btVector3& delta, btScalar tIn, btScalar tOut) const {
    const btScalar heights[4] = {
        field.getHeight(row, column) * scale.height, field.getHeight(row + 1, column) * scale.height,
        field.getHeight(row, column + 1) * scale.height,
        field.getHeight(row + 1, column + 1) * scale.height};
    const btScalar low = *std::min_element(heights, heights + 4);
    const btScalar high = *std::max_element(heights, heights + 4);
    // Height changes linearly along the ray, so the two ends of the interval bound it. The small
    // tolerance below keeps rounding from rejecting a flat cell.
    const btScalar y0 = from.y() + delta.y() * tIn, y1 = from.y() + delta.y() * tOut;
    return std::min(y0, y1) <= high + 1e-4f && std::max(y0, y1) >= low - 1e-4f;
}

bool HeightFieldShape::hitCell(u32 row, u32 column, const btVector3& from, const btVector3& to,
                               RayHit& hit) const {
    bool found = false;
    for (u32 half = 0; half < 2; ++half) {
        const u32 triangle = 2 * (row * (field.getNumColumns() - 1) + column) + half;
        btVector3 corners[3];
        btScalar fraction;
        if (isHole(triangle)) continue;
        getTriangle(triangle, corners);
        // The whole segment is tested, not just its part over this cell, so the fraction needs no
        // conversion for the caller.
        if (!intersectTriangle(corners, from, to - from, fraction)) continue;
        if (found && fraction >= hit.fraction) continue;
        found = true;
        hit.fraction = fraction;
        hit.triangle = triangle;
        hit.normal = (corners[1] - corners[0]).cross(corners[2] - corners[0]).normalized();
        // An odd number of negative scales reverses the winding; the flip keeps the normal on the
        // side of the surface it has in the unscaled field.
        if (scale.height * scale.row * scale.column < 0.0f) hit.normal = -hit.normal;
    }
    return found;
}

// Walks the cells the ray's shadow on the grid crosses, nearest first (Amanatides–Woo); the
// first cell with a hit holds the nearest one.
bool HeightFieldShape::raycast(const btVector3& from, const btVector3& to, RayHit& hit) const {
    btVector3 low, high;
    localBounds(low, high);
    const btVector3 delta = to - from;
    btScalar tStart = 0.0f, tEnd = 1.0f;
    // Clips the segment to the field's bounds, leaving the part between tStart and tEnd. An axis
    // with no movement cannot be divided by, so there the start alone decides.
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(delta[axis]) < 1e-12f) {
            if (from[axis] < low[axis] || from[axis] > high[axis]) return false;
            continue;
        }
        btScalar a = (low[axis] - from[axis]) / delta[axis];
        btScalar b = (high[axis] - from[axis]) / delta[axis];
        if (a > b) std::swap(a, b);
        tStart = std::max(tStart, a);
        tEnd = std::min(tEnd, b);
    }
    if (tStart > tEnd) return false;
    const u32 rowCells = field.getNumRows() - 1, columnCells = field.getNumColumns() - 1;
    const btVector3 start = from + delta * tStart;
    const btScalar gridDelta[2] = {delta.x() / scale.row, delta.z() / scale.column};
    // Rounding can leave the entry point slightly outside the grid; clamping puts it in the border
    // cell.
    i32 cell[2] = {clampCell(start.x() / scale.row, rowCells),
                   clampCell(start.z() / scale.column, columnCells)};
    const i32 cells[2] = {static_cast<i32>(rowCells), static_cast<i32>(columnCells)};
    const btScalar gridStart[2] = {from.x() / scale.row, from.z() / scale.column};
    i32 stepDir[2];
    btScalar tNext[2], tDelta[2];
    for (int a = 0; a < 2; ++a) {
        if (std::fabs(gridDelta[a]) < 1e-12f) {
            stepDir[a] = 0;
            // With no movement on this axis its border is never reached. A vertical ray has this
            // on both axes, so it tests one cell and ends.
            tNext[a] = tDelta[a] = BT_LARGE_FLOAT;
            continue;
        }
        stepDir[a] = gridDelta[a] > 0.0f ? 1 : -1;
        const btScalar boundary = static_cast<btScalar>(cell[a] + (stepDir[a] > 0 ? 1 : 0));
        // Measured from the segment's start, not from the entry point, so it compares directly
        // with tEnd. Starting at row 0.5 and moving 4 rows, the first border comes at 0.125 and
        // later ones every 0.25.
        tNext[a] = (boundary - gridStart[a]) / gridDelta[a];
        tDelta[a] = std::fabs(1.0f / gridDelta[a]);
    }
    btScalar tIn = tStart;
    for (;;) {
        const int axis = tNext[0] < tNext[1] ? 0 : 1;
        const btScalar tOut = std::min(tNext[axis], tEnd);
        if (cellCrossesRay(cell[0], cell[1], from, delta, tIn, tOut) &&
            hitCell(cell[0], cell[1], from, to, hit))
            return true;
        // The comparison is strict, so a ray ending exactly on a border still tests the cell
        // beyond it.
        if (tNext[axis] > tEnd) return false;
        cell[axis] += stepDir[axis];
        if (cell[axis] < 0 || cell[axis] >= cells[axis]) return false;
        tIn = tNext[axis];
        tNext[axis] += tDelta[axis];
    }
}

bool HeightFieldShape::surfaceHeight(btScalar x, btScalar z, btScalar& height) const {
    btVector3 low, high;
    localBounds(low, high);
    RayHit hit;
    // Starting above the highest point and ending below the lowest makes the ray cross the whole
    // height range. With heights from 0 to 10 it runs from 11 to -1, and a fraction of 0.25 gives
    // height 8.
    const btVector3 from(x, high.y() + 1.0f, z), to(x, low.y() - 1.0f, z);
    if (!raycast(from, to, hit)) return false;
    height = from.y() + (to.y() - from.y()) * hit.fraction;
    return true;
}
