#pragma once

#include "base/core/RefCounted.h"
#include "base/util/Types.h"

#include <memory>
#include <vector>

class DestructionChunk;
class IndexedTriangleSet;
class StreamQueue;

// What every breakable shape of one prefractured mesh shares: the vertices of all its
// pieces, the level at which pieces start, and the pieces. Held by reference count by the
// geometries that draw it.
class DestructionGeometryShared : public RefCounted {
public:
    // Takes over the chunk set and the chunks.
    DestructionGeometryShared(std::unique_ptr<IndexedTriangleSet> chunkSet, u32 startLevel,
                              u32 buildFlags,
                              std::vector<std::unique_ptr<DestructionChunk>> chunks,
                              StreamQueue* queue);
    ~DestructionGeometryShared() override;

    const IndexedTriangleSet& getChunkSet() const { return *chunkSet; }
    u32 getStartLevel() const { return startLevel; }
    u32 getBuildFlags() const { return buildFlags; }
    u32 getChunkCount() const { return static_cast<u32>(chunks.size()); }
    const DestructionChunk& getChunk(u32 index) const { return *chunks[index]; }
    StreamQueue* getStreamQueue() const { return queue; }

private:
    std::unique_ptr<IndexedTriangleSet> chunkSet;
    u32 startLevel;
    u32 buildFlags;
    std::vector<std::unique_ptr<DestructionChunk>> chunks;
    StreamQueue* queue;
};
