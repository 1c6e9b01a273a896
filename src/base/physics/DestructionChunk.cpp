#include "base/physics/DestructionChunk.h"

#include <utility>

DestructionChunk::DestructionChunk(u32 indexCount, std::unique_ptr<u16[]> indices,
                                   u32 hullPointCount, std::unique_ptr<f32[]> hullPoints,
                                   u32 hullIndexCount, std::unique_ptr<u16[]> hullIndices,
                                   f32 hullSkinWidth, i32 firstChildIndex, u32 childCount)
    : indexCount(indexCount), indices(std::move(indices)), hullPointCount(hullPointCount),
      hullPoints(std::move(hullPoints)), hullIndexCount(hullIndexCount),
      hullIndices(std::move(hullIndices)), hullSkinWidth(hullSkinWidth),
      firstChildIndex(firstChildIndex), childCount(childCount) {}
