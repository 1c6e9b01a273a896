#pragma once

#include "base/3d/IVertexBuffer.h"

// Placeholder vertex buffer of the console device: charges its size to the device's vertex
// buffer counter while it lives; locks hand out the process-wide vertex scratch buffer.
class NullVertexBuffer : public IVertexBuffer {
public:
    NullVertexBuffer(u32 size, u32 usage, u32& memoryCounter);
    ~NullVertexBuffer() override;

    // Scratch memory of at least the buffer's size (and of the size asked for), whatever the
    // offset; null only when that memory cannot be had.
    void* lock(u32 offset, u32 size, LockOption option) override;
    void unlock() override { locked = false; }
    bool isLocked() const override { return locked; }
    u32 getSize() const override { return size; }
    u32 getUsage() const { return usage; }

private:
    const u32 usage;
    bool locked = false;
    const u32 size;
    u32& memoryCounter;
};
