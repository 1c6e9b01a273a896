#pragma once

#include "base/3d/BufferDesc.h"
#include "base/3d/IIndexBuffer.h"
#include "support/RecordingBufferStorage.h"

// A index buffer that keeps its bytes: the initial data and whatever the caller wrote
// through its locks.
class RecordingIndexBuffer : public IIndexBuffer {
public:
    RecordingIndexBuffer(RecordingRenderDevice& device, const IndexBufferDesc& desc);
    ~RecordingIndexBuffer() override;

    void* lock(u32 offset, u32 size, LockOption option) override {
        return storage.lock(offset, size, option);
    }
    void unlock() override { storage.unlock(); }
    bool isLocked() const override { return storage.locked; }
    u32 getSize() const override { return static_cast<u32>(storage.bytes.size()); }

    RecordingBufferStorage storage;
    const u32 indexFormat;

private:
    RecordingRenderDevice& device;
};
