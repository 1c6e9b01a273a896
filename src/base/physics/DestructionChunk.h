#pragma once

#include "base/util/MathTypes.h"

#include <memory>

// One chunk of a prefractured mesh: its triangles (indices into the mesh's vertices), the
// convex hull its physics body is built from, a copy of the hull shrunk towards its centroid
// (for the touching test), the bounds derived from the hull, and its place in the hierarchy
// of chunks (first child, −1 for none, and the number of children).
class DestructionChunk {
public:
    // Takes over the three arrays; the hull is shrunk by at most initialShrink.
    DestructionChunk(u32 indexCount, std::unique_ptr<u16[]> indices, u32 hullPointCount,
                     std::unique_ptr<f32[]> hullPoints, u32 hullIndexCount,
                     std::unique_ptr<u16[]> hullIndices, f32 initialShrink,
                     i32 firstChildIndex, u32 childCount);
    virtual ~DestructionChunk();

    u32 getIndexCount() const { return indexCount; }
    const u16* getIndices() const { return indices.get(); }
    u32 getHullPointCount() const { return hullPointCount; }
    const f32* getHullPoints() const { return hullPoints.get(); } // three per point
    const f32* getShrunkHullPoints() const { return shrunkHullPoints.get(); }
    f32 getShrinkDistance() const { return shrinkDistance; }
    u32 getHullIndexCount() const { return hullIndexCount; }
    const u16* getHullIndices() const { return hullIndices.get(); }
    const Vector3& getBoundsMin() const { return boundsMin; }
    const Vector3& getBoundsMax() const { return boundsMax; }
    const Vector3& getCentroid() const { return centroid; }
    f32 getSphereRadius() const { return sphereRadius; }
    const Vector3& getSphereCentre() const { return sphereCentre; }
    i32 getFirstChildIndex() const { return firstChildIndex; }
    u32 getChildCount() const { return childCount; }
    // The contiguous vertex range the indices use.
    u32 getFirstVertex() const { return firstVertex; }
    u32 getVertexCount() const { return vertexCount; }
    // Added to the indices to make them positions in the piece vertex buffer.
    i32 getIndexBias() const { return indexBias; }
    void setIndexBias(i32 bias) { indexBias = bias; }
    // True when every index names one of vertexCount vertices.
    bool indicesBelow(u32 vertexCount) const;
    // Leaves the chunk without children (for a hierarchy that was refused).
    void dropChildren() { childCount = 0; }

private:
    void computeVertexRange();
    void computeHullValues(f32 initialShrink);

    u32 indexCount;
    std::unique_ptr<u16[]> indices;
    u32 hullPointCount;
    std::unique_ptr<f32[]> hullPoints;
    std::unique_ptr<f32[]> shrunkHullPoints;
    f32 shrinkDistance = 0.0f;
    u32 hullIndexCount;
    std::unique_ptr<u16[]> hullIndices;
    Vector3 boundsMin{};
    Vector3 boundsMax{};
    Vector3 centroid{};
    f32 sphereRadius = 0.0f;
    Vector3 sphereCentre{};
    i32 firstChildIndex;
    u32 childCount;
    u32 firstVertex = 0;
    u32 vertexCount = 0;
    i32 indexBias = 0;
};
