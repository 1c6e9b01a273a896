#pragma once

#include "base/core/RefCounted.h"
#include "base/util/Types.h"

class IRenderDevice;
class IVertexBuffer;

// Recycles vertex buffers of power-of-two size classes (256 B to 4 MiB) for the foliage
// cells that come and go with the camera: a released buffer waits in the bin of its class
// for the next request of that class. The pool caps the bytes in the buffers it made: above
// the high-water mark it deletes waiting buffers, largest class first, and at the hard limit
// it makes no more. Main thread only.
class VertexBufferPool : public RefCounted {
public:
    static constexpr u32 NumClasses = 15;
    static constexpr u32 BinCapacity = 128;
    static constexpr u32 SmallestSize = 256;
    static constexpr u32 LargestSize = SmallestSize << (NumClasses - 1); // 4 MiB
    static constexpr u32 HighWaterMark = 32u << 20;
    static constexpr u32 TrimTarget = 24u << 20;
    static constexpr u32 HardLimit = 128u << 20;

    VertexBufferPool() = default;
    // Deletes the waiting buffers; buffers in use stay with their callers.
    ~VertexBufferPool() override;
    VertexBufferPool(const VertexBufferPool&) = delete;
    VertexBufferPool& operator=(const VertexBufferPool&) = delete;

    // A buffer of at least size bytes (its class size), the most recently released of its
    // class first; null above 4 MiB, at the hard limit, or when the device fails.
    IVertexBuffer* acquire(u32 size, IRenderDevice& device);
    // Takes the buffer back (null is ignored); a buffer of no class size is deleted with a
    // warning.
    void release(IVertexBuffer* buffer);
    // Deletes waiting buffers, largest class and latest released first, until the pool's
    // bytes are at or below target; false when the bins ran empty first.
    bool trim(u32 target);

    // The class of a byte size: the smallest whose size is at least size (0 up to 256 is
    // class 0); NumClasses above 4 MiB.
    static u32 getSizeClass(u32 size);
    static u32 getClassSize(u32 sizeClass) { return SmallestSize << sizeClass; }

    u32 getTotalBytes() const { return totalBytes; }
    u32 getNumHeld(u32 sizeClass) const { return bins[sizeClass].count; }

    u32 usageFlags = 6; // dynamic and write-only

private:
    struct Bin {
        IVertexBuffer* slots[BinCapacity] = {};
        u32 count = 0;
    };

    Bin bins[NumClasses];
    u32 totalBytes = 0;
};
