#pragma once

#include "base/3d/RenderTypes.h"

// A vertex buffer made by a render device. The creator owns it; the device outlives it.
class IVertexBuffer {
public:
    virtual ~IVertexBuffer() = default;

    // Pointer to byte offset of the buffer, valid until unlock; null when it cannot be locked.
    virtual void* lock(u32 offset, u32 size, LockOption option) = 0;
    virtual void unlock() = 0;
    virtual bool isLocked() const = 0;
    virtual u32 getSize() const = 0; // bytes
};
