/*
 * Prepares the geometry of one mesh chunk during construction. computeVertexRange finds the span
 * of mesh vertices its triangles use; computeHullValues derives the bounding sphere, box, centroid
 * and a copy of the hull drawn in towards that centroid. Both read the arrays the constructor has
 * just taken over.
 */
#include "base/physics/DestructionChunk.h"

#include "base/geometry/SmallestEnclosingSphere.h"
#include "base/util/ReciprocalSqrt.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr f32 FloatMax = std::numeric_limits<f32>::max();

Vector3 hullPoint(const f32* points, u32 i) {
    return {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
}

} // namespace

DestructionChunk::DestructionChunk(u32 indexCount, std::unique_ptr<u16[]> indices,
                                   u32 hullPointCount, std::unique_ptr<f32[]> hullPoints,
                                   u32 hullIndexCount, std::unique_ptr<u16[]> hullIndices,
                                   f32 initialShrink, i32 firstChildIndex, u32 childCount)
    : indexCount(indexCount), indices(std::move(indices)), hullPointCount(hullPointCount),
      hullPoints(std::move(hullPoints)), hullIndexCount(hullIndexCount),
      hullIndices(std::move(hullIndices)), firstChildIndex(firstChildIndex),
      childCount(childCount) {
    // The array parameters share the members' names and are empty after the moves; inside these
    // member functions the names mean the members.
    computeVertexRange();
    computeHullValues(initialShrink);
}

DestructionChunk::~DestructionChunk() = default;

// A chunk without indices passes for any count.
bool DestructionChunk::indicesBelow(u32 count) const {
    return std::all_of(indices.get(), indices.get() + indexCount,
                       [count](u16 index) { return index < count; });
}

void DestructionChunk::computeVertexRange() {
    // With no indices minmax_element returns the end, which must not be read; the range stays
    // empty at 0.
    if (indexCount == 0) return;
    const auto [lowest, highest] = std::minmax_element(indices.get(), indices.get() + indexCount);
    // Indices 5, 9 and 7 give first vertex 5 and count 9 - 5 + 1 = 5; unused vertices in between
    // are included.
    firstVertex = *lowest;
    vertexCount = static_cast<u32>(*highest) - *lowest + 1;
}

void DestructionChunk::computeHullValues(f32 initialShrink) {
    shrunkHullPoints = std::make_unique<f32[]>(3 * static_cast<size_t>(hullPointCount));
    const std::unique_ptr<BoundingSphere> sphere(
        computeBoundingSphere(hullPoints.get(), hullPointCount, 12));
    sphereCentre = sphere->centre;
    sphereRadius = sphere->radius;
    // A chunk without a hull keeps zero bounds and centroid; it never becomes a piece.
    if (hullPointCount == 0) return;
    // The limits start reversed, so the first point replaces both.
    boundsMin = {FloatMax, FloatMax, FloatMax};
    boundsMax = {-FloatMax, -FloatMax, -FloatMax};
    Vector3 sum{0.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < hullPointCount; ++i) {
        const Vector3 v = hullPoint(hullPoints.get(), i);
        boundsMin = {std::min(boundsMin.x, v.x), std::min(boundsMin.y, v.y),
                     std::min(boundsMin.z, v.z)};
        boundsMax = {std::max(boundsMax.x, v.x), std::max(boundsMax.y, v.y),
                     std::max(boundsMax.z, v.z)};
        sum = sum + v;
    }
    // This is the mean of the hull points, not the centre of volume.
    centroid = sum * (1.0f / static_cast<f32>(hullPointCount));
    f32 nearest = FloatMax;
    for (u32 i = 0; i < hullPointCount; ++i)
        nearest = std::min(nearest, std::sqrt(lengthSquared(hullPoint(hullPoints.get(), i) - centroid)));
    // Capped just short of the nearest hull point, so that none is pulled through the centroid: a
    // request of 0.5 with the nearest point 0.3 away gives about 0.299999. A point on the centroid
    // makes the shrink 0 for the whole hull.
    shrinkDistance = std::min(initialShrink, std::max(0.0f, nearest - 0.000001f));
    for (u32 i = 0; i < hullPointCount; ++i) {
        // Points move by an equal distance, not by a ratio: with a shrink of 0.5, one 2 away ends
        // about 1.5 away.
        const Vector3 v = hullPoint(hullPoints.get(), i);
        const Vector3 outward = v - centroid;
        const f32 lengthSq = lengthSquared(outward);
        // A hull point on the centroid has no direction to move in and stays.
        const Vector3 shrunk =
            lengthSq > 0.0f ? v - outward * (shrinkDistance * fastReciprocalSqrt(lengthSq)) : v;
        shrunkHullPoints[3 * i] = shrunk.x;
        shrunkHullPoints[3 * i + 1] = shrunk.y;
        shrunkHullPoints[3 * i + 2] = shrunk.z;
    }
}
