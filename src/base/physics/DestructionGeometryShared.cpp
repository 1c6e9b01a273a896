#include "base/physics/DestructionGeometryShared.h"

#include "base/physics/DestructionChunk.h"
#include "base/scene/IndexedTriangleSet.h"

#include <utility>

DestructionGeometryShared::DestructionGeometryShared(
    std::unique_ptr<IndexedTriangleSet> chunkSet, u32 startLevel, u32 buildFlags,
    std::vector<std::unique_ptr<DestructionChunk>> chunks, StreamQueue* queue)
    : chunkSet(std::move(chunkSet)), startLevel(startLevel), buildFlags(buildFlags),
      chunks(std::move(chunks)), queue(queue) {}

DestructionGeometryShared::~DestructionGeometryShared() = default;
