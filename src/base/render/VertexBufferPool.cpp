/*
 * Hands out vertex buffers from one stack per size class and asks the device for a new one only
 * when that stack is empty. Released buffers go back on their stack and still count in totalBytes,
 * which falls only when trim deletes a buffer or release finds the bin full. Above the high-water
 * mark acquire trims before it creates, so waiting buffers make room for new ones.
 */
#include "base/render/VertexBufferPool.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/core/Log.h"

#include <bit>

VertexBufferPool::~VertexBufferPool() {
    for (Bin& bin : bins) {
        for (u32 i = 0; i < bin.count; ++i)
            delete bin.slots[i];
    }
}

u32 VertexBufferPool::getSizeClass(u32 size) {
    if (size > LargestSize) return NumClasses;
    if (size <= SmallestSize) return 0;
    // Subtracting 1 keeps exact powers of two in their own class: 512 gives bit_width(511) = 9 and
    // class 1, while 513 gives 10 and class 2.
    return static_cast<u32>(std::bit_width(size - 1)) - 8; // 2^8 = SmallestSize
}

IVertexBuffer* VertexBufferPool::acquire(u32 size, IRenderDevice& device) {
    if (size > LargestSize) return nullptr;
    const u32 sizeClass = getSizeClass(size);
    Bin& bin = bins[sizeClass];
    if (bin.count > 0) {
        IVertexBuffer* const buffer = bin.slots[--bin.count];
        bin.slots[bin.count] = nullptr;
        return buffer;
    }
    // The limits test the requested size, the count the class size.
    const u64 wanted = u64{totalBytes} + size;
    if (wanted > HighWaterMark) {
        // size is at most 4 MiB here, so the subtraction cannot wrap. The result of trim is not
        // needed, because the total is tested again next.
        trim(TrimTarget - size);
        if (u64{totalBytes} + size >= HardLimit) return nullptr;
    }
    VertexBufferDesc desc;
    desc.size = getClassSize(sizeClass);
    desc.usage = usageFlags;
    IVertexBuffer* const buffer = device.createVertexBuffer(desc);
    // Only buffers that exist are counted: a failed creation must not use up the limits.
    if (buffer != nullptr) totalBytes += desc.size;
    return buffer;
}

void VertexBufferPool::release(IVertexBuffer* buffer) {
    if (buffer == nullptr) return;
    const u32 size = buffer->getSize();
    const u32 sizeClass = getSizeClass(size);
    if (sizeClass == NumClasses || getClassSize(sizeClass) != size) {
        Log::getInstance().writeText("Warning: Releasing vertex buffer from pool with invalid size\n");
        delete buffer;
        return;
    }
    Bin& bin = bins[sizeClass];
    if (bin.count < BinCapacity) {
        bin.slots[bin.count++] = buffer;
        return;
    }
    totalBytes -= size;
    delete buffer;
}

bool VertexBufferPool::trim(u32 target) {
    for (u32 sizeClass = NumClasses; sizeClass-- > 0;) {
        Bin& bin = bins[sizeClass];
        while (bin.count > 0) {
            IVertexBuffer*& slot = bin.slots[bin.count - 1];
            if (slot != nullptr) {
                totalBytes -= slot->getSize();
                delete slot;
                slot = nullptr;
            } else {
                Log::getInstance().writeText("Warning: invalid unused buffer\n");
            }
            --bin.count;
            // Tested only after a slot is popped, so a call gives up a waiting buffer even when
            // the total already meets the target.
            if (totalBytes <= target) return true;
        }
    }
    return false;
}
