#pragma once

#include "base/3d/RenderTypes.h"

#include <string>
#include <vector>

class RecordingRenderDevice;

// The bytes and lock bookkeeping that recording vertex and index buffers share.
class RecordingBufferStorage {
public:
    RecordingBufferStorage(RecordingRenderDevice& device, const char* kind, const void* data,
                           u32 size, u32 usage);

    // Pointer to byte offset; null (and a violation) when the buffer is already locked or
    // the range [offset, offset + size) leaves the buffer.
    void* lock(u32 offset, u32 size, LockOption option);
    void unlock();

    std::vector<u8> bytes; // the contents as the caller left them
    u32 usage;
    bool locked = false;
    u32 lockCount = 0;
    LockOption lastLockOption = LockNormal;

private:
    RecordingRenderDevice& device;
    std::string kind;
};
