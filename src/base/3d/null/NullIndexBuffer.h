#pragma once

#include "base/3d/IIndexBuffer.h"

// Placeholder index buffer of the console device: charges its size to the device's index
// buffer counter while it lives. It has no memory: a lock answers null.
class NullIndexBuffer : public IIndexBuffer {
public:
    NullIndexBuffer(u32 size, u32 usage, u32& memoryCounter);
    ~NullIndexBuffer() override;

    void* lock(u32, u32, LockOption) override;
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
