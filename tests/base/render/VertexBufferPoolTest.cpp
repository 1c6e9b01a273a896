// The vertex buffer pool on the recording device: size classes, recycling, full bins,
// foreign buffers, the high-water trim (largest class first), the hard limit and a device
// that fails to make buffers.

#include "base/3d/IVertexBuffer.h"
#include "base/render/VertexBufferPool.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr u32 KiB = 1024;
constexpr u32 MiB = 1024 * KiB;

// A device whose vertex buffers cannot be made.
class FailingDevice : public RecordingRenderDevice {
public:
    IVertexBuffer* createVertexBuffer(const VertexBufferDesc&) override { return nullptr; }
};

class VertexBufferPoolTest : public ::testing::Test {
protected:
    // Acquires count buffers of size and releases them all into the pool.
    void fill(u32 count, u32 size) {
        std::vector<IVertexBuffer*> buffers;
        for (u32 i = 0; i < count; ++i)
            buffers.push_back(pool.acquire(size, device));
        for (IVertexBuffer* buffer : buffers)
            pool.release(buffer);
    }

    RecordingRenderDevice device;
    RecordingLogSink log;
    VertexBufferPool pool;
};

TEST_F(VertexBufferPoolTest, RequestsTakeTheSmallestClassThatHoldsThem) {
    const struct {
        u32 request;
        u32 made; // 0: refused
    } cases[] = {{0, 256},       {1, 256},         {256, 256},     {257, 512},
                 {513, 1 * KiB}, {3 * MiB, 4 * MiB}, {4 * MiB, 4 * MiB}, {4 * MiB + 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        IVertexBuffer* const buffer = pool.acquire(c.request, device);
        EXPECT_EQ(buffer != nullptr ? buffer->getSize() : 0u, c.made);
        delete buffer;
    }
    EXPECT_EQ(VertexBufferPool::getSizeClass(4 * MiB + 1), VertexBufferPool::NumClasses);
}

TEST_F(VertexBufferPoolTest, ReleasedBuffersComeBackAndFullBinsDelete) {
    IVertexBuffer* const first = pool.acquire(100, device);
    ASSERT_NE(first, nullptr);
    const u32 live = device.liveObjects;
    pool.release(first);
    EXPECT_EQ(pool.acquire(200, device), first); // no device call
    EXPECT_EQ(device.liveObjects, live);
    pool.release(first);

    fill(VertexBufferPool::BinCapacity + 1, 256);
    EXPECT_EQ(pool.getNumHeld(0), VertexBufferPool::BinCapacity);
    EXPECT_EQ(pool.getTotalBytes(), VertexBufferPool::BinCapacity * 256);
    EXPECT_EQ(device.liveObjects, live - 1 + VertexBufferPool::BinCapacity);
    EXPECT_EQ(log.joined(), "");
}

TEST_F(VertexBufferPoolTest, AForeignSizeIsDeletedWithAWarning) {
    VertexBufferDesc desc;
    desc.size = 300;
    const u32 live = device.liveObjects;
    pool.release(device.createVertexBuffer(desc));
    pool.release(nullptr);
    EXPECT_EQ(log.joined(), "Warning: Releasing vertex buffer from pool with invalid size\n");
    EXPECT_EQ(device.liveObjects, live);
    EXPECT_EQ(pool.getTotalBytes(), 0u);
}

TEST_F(VertexBufferPoolTest, AboveTheHighWaterMarkHeldBuffersGoLargestClassFirst) {
    // 31 MiB in use and none held: nothing to trim, 33 MiB stays below the hard limit.
    std::vector<IVertexBuffer*> inUse;
    for (u32 i = 0; i < 31; ++i)
        inUse.push_back(pool.acquire(MiB, device));
    IVertexBuffer* const extra = pool.acquire(2 * MiB, device);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(pool.getTotalBytes(), 33 * MiB);
    inUse.push_back(extra);
    for (IVertexBuffer* buffer : inUse)
        pool.release(buffer);

    VertexBufferPool held;
    // 16 MiB in 4 MiB buffers, 8 in 2 MiB ones, 8 in 1 MiB ones, all held.
    for (const auto& [count, size] : {std::pair{4u, 4 * MiB}, {4u, 2 * MiB}, {8u, MiB}}) {
        std::vector<IVertexBuffer*> buffers;
        for (u32 i = 0; i < count; ++i)
            buffers.push_back(held.acquire(size, device));
        for (IVertexBuffer* buffer : buffers)
            held.release(buffer);
    }
    ASSERT_EQ(held.getTotalBytes(), 32 * MiB);
    // 32 MiB + 512 KiB is above the mark: down to 24 MiB - 512 KiB, three 4 MiB buffers.
    IVertexBuffer* const half = held.acquire(512 * KiB, device);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(held.getNumHeld(14), 1u);
    EXPECT_EQ(held.getNumHeld(13), 4u);
    EXPECT_EQ(held.getNumHeld(12), 8u);
    EXPECT_EQ(held.getTotalBytes(), 20 * MiB + 512 * KiB);
    held.release(half);
    EXPECT_TRUE(held.trim(0)); // the test follows each deletion: the last one reaches 0
    EXPECT_EQ(held.getTotalBytes(), 0u);
    EXPECT_FALSE(held.trim(0)); // nothing held
}

TEST_F(VertexBufferPoolTest, TheHardLimitRefusesWhatTrimmingCannotMakeRoomFor) {
    std::vector<IVertexBuffer*> inUse;
    for (u32 i = 0; i < 31; ++i)
        inUse.push_back(pool.acquire(4 * MiB, device));
    EXPECT_EQ(pool.getTotalBytes(), 124 * MiB);
    EXPECT_EQ(pool.acquire(4 * MiB, device), nullptr); // would reach 128 MiB
    IVertexBuffer* const last = pool.acquire(4 * MiB - 1, device);
    EXPECT_NE(last, nullptr);
    inUse.push_back(last);
    for (IVertexBuffer* buffer : inUse)
        delete buffer;
}

TEST_F(VertexBufferPoolTest, BuffersTheDeviceFailedToMakeAreNotCounted) {
    FailingDevice failing;
    for (u32 i = 0; i < 200; ++i)
        EXPECT_EQ(pool.acquire(MiB, failing), nullptr);
    EXPECT_EQ(pool.getTotalBytes(), 0u);
    IVertexBuffer* const buffer = pool.acquire(MiB, device); // the limits are not used up
    EXPECT_NE(buffer, nullptr);
    pool.release(buffer);
}

} // namespace
