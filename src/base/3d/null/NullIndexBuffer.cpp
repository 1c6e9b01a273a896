/*
 * Keeps the device's index buffer total through a reference, so the counter must outlive the
 * buffer.
 */
#include "base/3d/null/NullIndexBuffer.h"

NullIndexBuffer::NullIndexBuffer(u32 size, u32 usage, u32& memoryCounter)
    : usage(usage), size(size), memoryCounter(memoryCounter) {
    memoryCounter += size;
}

NullIndexBuffer::~NullIndexBuffer() {
    memoryCounter -= size;
}

// The lock counts as held although the answer is null.
void* NullIndexBuffer::lock(u32, u32, LockOption) {
    locked = true;
    return nullptr;
}
