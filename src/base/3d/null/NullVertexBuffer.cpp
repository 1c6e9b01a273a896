/*
 * Counts a buffer's memory and lends shared scratch memory for locks, so written vertices are not
 * preserved between locks.
 */
#include "base/3d/null/NullVertexBuffer.h"

#include "base/3d/null/NullScratchBuffer.h"

#include <algorithm>

NullVertexBuffer::NullVertexBuffer(u32 size, u32 usage, u32& memoryCounter)
    : usage(usage), size(size), memoryCounter(memoryCounter) {
    memoryCounter += size;
}

NullVertexBuffer::~NullVertexBuffer() {
    memoryCounter -= size;
}

void* NullVertexBuffer::lock(u32, u32 lockSize, LockOption) {
    // Taking the larger keeps a lockSize of 0 usable: a 100-byte buffer still gets at least 100
    // bytes.
    u8* memory = NullScratchBuffer::forVertexBuffers().acquire(std::max(size, lockSize));
    locked = memory != nullptr;
    return memory;
}
