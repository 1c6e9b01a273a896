#pragma once

#include "base/util/Types.h"

#include <memory>

// One piece of a prefractured mesh: its triangles (indices into the mesh's chunk vertices),
// the convex hull the physics side builds its body from, and its place in the hierarchy of
// pieces (the first child's index, -1 for none, and the number of children).
class DestructionChunk {
public:
    // Takes over the three arrays.
    DestructionChunk(u32 indexCount, std::unique_ptr<u16[]> indices, u32 hullPointCount,
                     std::unique_ptr<f32[]> hullPoints, u32 hullIndexCount,
                     std::unique_ptr<u16[]> hullIndices, f32 hullSkinWidth,
                     i32 firstChildIndex, u32 childCount);

    u32 getIndexCount() const { return indexCount; }
    const u16* getIndices() const { return indices.get(); }
    u32 getHullPointCount() const { return hullPointCount; }
    const f32* getHullPoints() const { return hullPoints.get(); } // three per point
    u32 getHullIndexCount() const { return hullIndexCount; }
    const u16* getHullIndices() const { return hullIndices.get(); }
    f32 getHullSkinWidth() const { return hullSkinWidth; }
    i32 getFirstChildIndex() const { return firstChildIndex; }
    u32 getChildCount() const { return childCount; }

private:
    u32 indexCount;
    std::unique_ptr<u16[]> indices;
    u32 hullPointCount;
    std::unique_ptr<f32[]> hullPoints;
    u32 hullIndexCount;
    std::unique_ptr<u16[]> hullIndices;
    f32 hullSkinWidth;
    i32 firstChildIndex;
    u32 childCount;
};
