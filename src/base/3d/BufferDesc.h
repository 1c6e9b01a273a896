#pragma once

#include "base/util/Types.h"

// Input of IRenderDevice::createVertexBuffer.
struct VertexBufferDesc {
    const void* data = nullptr; // initial contents (size bytes), or none
    u32 size = 0;               // bytes
    u32 usage = 0;              // UsageFlags bits
};

enum IndexFormat : u32 { IndexFormat16 = 0, IndexFormat32 = 1 }; // any value but 0 is 32-bit

// Input of IRenderDevice::createIndexBuffer.
struct IndexBufferDesc {
    const void* data = nullptr;
    u32 size = 0;
    u32 usage = 0;
    u32 indexFormat = IndexFormat16;
};

// Bytes per index of an index format.
inline u32 getIndexSize(u32 indexFormat) {
    return indexFormat == IndexFormat16 ? 2 : 4;
}
