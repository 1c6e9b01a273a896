#pragma once

#include "base/util/Types.h"

#include <memory>
#include <vector>

// The memory that the console device's placeholder textures and vertex buffers hand out when
// they are locked: one buffer per kind for the whole process, so that a dedicated server
// keeps no copy of geometry and textures it never draws. It grows and never shrinks. A block
// once handed out stays valid for the life of the process: when a larger lock grows the
// buffer while an earlier lock is still held, the earlier pointer keeps pointing at live
// memory. Growth at least doubles, so the blocks kept total less than the current one.
//
// Main thread only, like every render device object.
class NullScratchBuffer {
public:
    static NullScratchBuffer& forTextures();
    static NullScratchBuffer& forVertexBuffers();

    // At least size bytes, or null when that much memory cannot be had.
    u8* acquire(u64 size);

private:
    std::vector<std::unique_ptr<u8[]>> blocks; // the last one is the current buffer
    u64 capacity = 0;
};
