// Vertex and index buffers and vertex declarations through the fake driver.

#include "FakeGLDevice.h"
#include "base/3d/IIndexBuffer.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using fakegl::callText;

// Runs buffers and vertex declarations on a device whose driver records calls as text. The driver
// is one object shared by all tests, so SetUp resets it before starting the device and then drops
// the start-up calls, leaving a test to see its own. Buffers are locals of the test bodies, so
// they are destroyed before the device that counts their memory.
class GLBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver.reset();
        ASSERT_TRUE(device.initGL());
        driver.calls.clear();
    }
    // The caller owns the buffer. Resetting the pointer destroys it, which tests use to watch the
    // device's bookkeeping.
    std::unique_ptr<IVertexBuffer> vertexBuffer(u32 size, u32 usage) {
        VertexBufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        return std::unique_ptr<IVertexBuffer>(device.createVertexBuffer(desc));
    }
    std::unique_ptr<IIndexBuffer> indexBuffer(u32 size, u32 format) {
        IndexBufferDesc desc;
        desc.size = size;
        desc.indexFormat = format;
        return std::unique_ptr<IIndexBuffer>(device.createIndexBuffer(desc));
    }
    FakeGLDriver& driver = FakeGLDriver::get();
    FakeGLDevice device;
    RecordingLogSink log;
};

// Usages are given as raw numbers so that combinations and the value 0 are covered too. Of these
// values 1 and 5 become static, 14 becomes stream and the rest fall back to dynamic.
TEST_F(GLBufferTest, UsageMapsToBufferUsageAndMemoryIsCounted) {
    const struct {
        u32 usage;
        GLenum glUsage;
    } cases[] = {{1, GL_STATIC_DRAW_ARB},  {5, GL_STATIC_DRAW_ARB},  {14, GL_STREAM_DRAW_ARB},
                 {6, GL_DYNAMIC_DRAW_ARB}, {2, GL_DYNAMIC_DRAW_ARB}, {0, GL_DYNAMIC_DRAW_ARB},
                 {13, GL_DYNAMIC_DRAW_ARB}};
    for (const auto& c : cases) {
        driver.calls.clear();
        auto buffer = vertexBuffer(100, c.usage);
        // The size is passed with a null data pointer, so creation reserves the storage without
        // filling it.
        EXPECT_EQ(
            driver
                .matching(callText("glBufferDataARB", GL_ARRAY_BUFFER_ARB, 100, nullptr, c.glUsage))
                .size(),
            1u)
            << c.usage;
    }
    // The seven buffers of the loop died at the end of their iterations, so their 700 bytes are
    // gone from the total and 300 and 60 come from these two alone.
    auto vertices = vertexBuffer(300, 1);
    auto indices = indexBuffer(60, 0);
    EXPECT_EQ(device.getVertexBufferMemory(), 300u);
    EXPECT_EQ(device.getIndexBufferMemory(), 60u);
    // Destroying a buffer has to give its bytes back to the counter of its own kind, or the
    // device's totals would only grow.
    vertices.reset();
    indices.reset();
    EXPECT_EQ(device.getVertexBufferMemory(), 0u);
    EXPECT_EQ(device.getIndexBufferMemory(), 0u);
}

// Covers the single scratch buffer that locks share. The first lock takes it, a lock made
// meanwhile has to map, and the unlock both uploads the range and frees the scratch for the next
// lock.
TEST_F(GLBufferTest, WriteOnlyLocksGoThroughTheScratchBuffer) {
    auto buffer = vertexBuffer(1024, UsageDynamic | UsageWriteOnly);
    auto other = vertexBuffer(1024, UsageDynamic | UsageWriteOnly);
    driver.calls.clear();
    // The address is kept because it identifies the scratch buffer in the upload below and shows
    // later that the same memory is handed out again.
    void* const scratch = buffer->lock(64, 128, LockNormal);
    ASSERT_NE(scratch, nullptr);
    // A second lock while the scratch buffer is held maps its buffer instead.
    EXPECT_EQ(other->lock(0, 16, LockNormal), driver.mapped.data());
    // Uploads 128 bytes to offset 64 of the buffer, read from the start of the scratch memory: the
    // offset applies to the destination and not to the source.
    buffer->unlock();
    EXPECT_EQ(driver.count(callText("glBufferSubDataARB", GL_ARRAY_BUFFER_ARB, 64, 128, scratch)),
              1u);
    // This buffer was mapped, so its unlock is an unmap and copies nothing from the scratch
    // memory.
    other->unlock();
    EXPECT_EQ(driver.count(callText("glUnmapBufferARB", GL_ARRAY_BUFFER_ARB)), 1u);
    // The whole buffer goes up with one glBufferDataARB; the scratch buffer is free again.
    EXPECT_EQ(buffer->lock(0, 1024, LockDiscard), scratch);
    buffer->unlock();
    EXPECT_EQ(
        driver.matching(callText("glBufferDataARB", GL_ARRAY_BUFFER_ARB, 1024, scratch)).size(),
        1u);
}

constexpr u32 WriteOnlyUsage = UsageDynamic | UsageWriteOnly;

// One lock to try on a 1024-byte vertex buffer, with the path it is expected to take. In the table
// the scratch path serves locks that need no old contents, because the buffer is write-only or the
// lock discards. A read-only lock maps even a write-only buffer, and a normal lock of a buffer
// without the write-only flag maps for reading and writing.
struct LockCase {
    const char* what;
    u32 usage;
    u32 offset;
    u32 bytes;
    LockOption option;
    GLenum access; // glMapBufferARB's access when the buffer is mapped; 0 for the scratch path
};

// clang-format off
const LockCase lockCases[] = {
    {"write-only",              WriteOnlyUsage, 64, 128,  LockNormal,                 0},
    {"whole discard",           UsageDynamic,   0,  1024, LockDiscard,                0},
    {"partial discard",         UsageDynamic,   64, 128,  LockDiscard,                0},
    {"no-overwrite",            WriteOnlyUsage, 64, 128,  LockNoOverwrite,            0},
    {"unknown option",          WriteOnlyUsage, 64, 128,  static_cast<LockOption>(7), 0},
    {"empty",                   WriteOnlyUsage, 64, 0,    LockNormal,                 0},
    {"read-only of write-only", WriteOnlyUsage, 64, 128,  LockReadOnly,               GL_READ_ONLY_ARB},
    {"read-only",               UsageDynamic,   64, 128,  LockReadOnly,               GL_READ_ONLY_ARB},
    {"read-write",              UsageDynamic,   64, 128,  LockNormal,                 GL_READ_WRITE_ARB},
};
// clang-format on

TEST_F(GLBufferTest, EachLockKindTakesItsPathAndHandsOutItsRange) {
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.what);
        auto buffer = vertexBuffer(1024, c.usage);
        // The mapped memory belongs to the driver and outlives the iteration, so bytes written by
        // an earlier row are wiped first.
        std::fill(driver.mapped.begin(), driver.mapped.end(), u8{0});
        driver.calls.clear();
        auto* const bytes = static_cast<u8*>(buffer->lock(c.offset, c.bytes, c.option));
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(buffer->isLocked());
        // Memory from a read-only lock must not be written, so the fill is skipped for those rows.
        // In the others it touches the handed-out range from end to end.
        const bool writes = c.option != LockReadOnly;
        if (writes) std::fill(bytes, bytes + c.bytes, u8{0xAB});
        // Splits the record in two: the calls made by lock are kept here, and those made by unlock
        // collect in the cleared list.
        const std::vector<std::string> locking = driver.calls;
        driver.calls.clear();
        buffer->unlock();
        EXPECT_FALSE(buffer->isLocked());
        // On the scratch path lock makes no OpenGL call at all; the upload waits for unlock and is
        // its last call.
        if (c.access == 0) {
            // The scratch buffer goes up in one call: the whole buffer with glBufferDataARB.
            EXPECT_TRUE(locking.empty());
            // True for the \"whole discard\" row alone. The \"empty\" row, with 0 bytes at offset
            // 64, still ends in a glBufferSubDataARB call of size 0.
            const bool whole = c.offset == 0 && c.bytes == 1024;
            EXPECT_EQ(driver.calls.back(),
                      whole ? callText("glBufferDataARB", GL_ARRAY_BUFFER_ARB, 1024, bytes,
                                       GL_DYNAMIC_DRAW_ARB)
                            : callText("glBufferSubDataARB", GL_ARRAY_BUFFER_ARB, c.offset,
                                       c.bytes, bytes));
            continue;
        }
        // A mapping hands out the buffer's own bytes at the offset and unmaps at unlock
        // without uploading anything, so a read never writes over the buffer.
        ASSERT_FALSE(locking.empty());
        EXPECT_EQ(locking.back(), callText("glMapBufferARB", GL_ARRAY_BUFFER_ARB, c.access));
        // The mapping covers the buffer from its start, so lock adds the offset itself: a lock at
        // 64 returns the mapped address plus 64.
        EXPECT_EQ(bytes, driver.mapped.data() + c.offset);
        EXPECT_EQ(driver.count(callText("glUnmapBufferARB", GL_ARRAY_BUFFER_ARB)), 1u);
        EXPECT_TRUE(driver.matching("glBufferSubDataARB").empty());
        EXPECT_TRUE(driver.matching("glBufferDataARB").empty());
    }
    // None of the rows may log anything, not even the unknown option 7, which a vertex buffer
    // accepts.
    EXPECT_TRUE(log.pieces.empty());
}

// A refused lock returns null, logs one error, makes no OpenGL call and leaves the buffer
// unlocked, so the caller owes no unlock for it.
TEST_F(GLBufferTest, LocksOutsideTheBufferAreRefused) {
    auto buffer = vertexBuffer(1024, WriteOnlyUsage);
    // 1000 + 100 ends at 1100, past 1024. An offset of 1025 is refused even for 0 bytes.
    // 0xFFFFFFF0 + 0x20 wraps round to 0x10 in 32 bits, so comparing the plain sum with the size
    // would let it through. The last row shows that the check also comes before the mapping path.
    const struct {
        u32 offset;
        u32 bytes;
        LockOption option;
    } cases[] = {{1000, 100, LockNormal},
                 {1025, 0, LockNormal},
                 {0, 1025, LockDiscard},
                 {0xFFFFFFF0u, 0x20, LockNormal},
                 {1000, 100, LockReadOnly}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // Both records are emptied per row, because the log is compared as a whole and must hold
        // this row's error alone.
        log.pieces.clear();
        driver.calls.clear();
        EXPECT_EQ(buffer->lock(c.offset, c.bytes, c.option), nullptr);
        EXPECT_FALSE(buffer->isLocked());
        EXPECT_TRUE(driver.calls.empty());
        EXPECT_EQ(log.joined(), "Error: GLVertexBuffer::lock: range outside the buffer\n");
    }
    // The buffer still locks inside its bounds, through the scratch buffer.
    EXPECT_NE(buffer->lock(1000, 24, LockNormal), nullptr);
    buffer->unlock();
}

TEST_F(GLBufferTest, IndexBufferLocksAndFailedUnmaps) {
    auto indices = indexBuffer(64, 1);
    auto vertices = vertexBuffer(64, UsageStatic);
    // Option 7 is refused here, while a write-only vertex buffer takes it through the scratch
    // path: the two buffer kinds do not treat unknown options alike.
    EXPECT_EQ(indices->lock(0, 0, static_cast<LockOption>(7)), nullptr);
    EXPECT_EQ(log.joined(),
              "Error: GLIndexBuffer::lock: invalid lockOption parameter, paremeter: 7\n");
    log.pieces.clear();
    driver.calls.clear();
    // Index buffers map as well, with the element array target, and add the offset to the mapped
    // address. A length of 0 does not stop the lock.
    EXPECT_EQ(indices->lock(8, 0, LockReadOnly), driver.mapped.data() + 8);
    EXPECT_EQ(
        driver.count(callText("glMapBufferARB", GL_ELEMENT_ARRAY_BUFFER_ARB, GL_READ_ONLY_ARB)),
        1u);
    // From here on glUnmapBufferARB reports failure, for both unlocks below. The failure is logged
    // but the lock is still released; otherwise the index buffer would stay locked for good.
    driver.unmapResult = GL_FALSE;
    indices->unlock();
    EXPECT_FALSE(indices->isLocked());
    // This buffer is not write-only, so a normal lock maps it and its unlock runs into the same
    // failing unmap.
    ASSERT_NE(vertices->lock(0, 4, LockNormal), nullptr);
    vertices->unlock();
    EXPECT_EQ(log.joined(), "Error: Failed to unlock index buffer\n"
                            "Error: Failed to unlock vertex buffer\n");
}

// Offsets are packed in slot order: position takes bytes 0 to 11, normal 12 to 23 and the first
// texture coordinate 24 to 31, which gives a stride of 32. Stream 1 has no elements and so a size
// of 0.
TEST_F(GLBufferTest, DeclarationOffsetsAndTextureCoordinateChains) {
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    desc.elements[VertexSlotNormal].type = VertexElementFloat3;
    desc.elements[VertexSlotTexCoord0].type = VertexElementFloat2;
    std::unique_ptr<IVertexDeclaration> declaration(device.createVertexDeclaration(desc));
    EXPECT_EQ(declaration->getVertexSizeInBytes(0), 32u);
    EXPECT_EQ(declaration->getVertexSizeInBytes(1), 0u);
    auto buffer = vertexBuffer(320, UsageStatic);
    // The vertex buffer is set before the declaration, since applying the declaration is what
    // issues the attribute pointers into it.
    device.setVertexBuffer(buffer.get());
    driver.calls.clear();
    device.setVertexDeclaration(declaration.get());
    // The first argument is the attribute number, which is not the element's position in the list:
    // the three elements land on attributes 0, 2 and 8.
    EXPECT_EQ(driver.matching("glVertexAttribPointerARB"),
              (std::vector<std::string>{
                  callText("glVertexAttribPointerARB", 0, 3, GL_FLOAT, 0, 32, nullptr),
                  callText("glVertexAttribPointerARB", 2, 3, GL_FLOAT, 0, 32,
                           reinterpret_cast<void*>(12)),
                  callText("glVertexAttribPointerARB", 8, 2, GL_FLOAT, 0, 32,
                           reinterpret_cast<void*>(24))}));

    // Texture coordinate 1 is given without texture coordinate 0. The chain stops at the first
    // missing one, so the size is 12 and not 20.
    VertexDeclarationDesc gap;
    gap.elements[VertexSlotPosition].type = VertexElementFloat3;
    gap.elements[VertexSlotTexCoord0 + 1].type = VertexElementFloat2;
    std::unique_ptr<IVertexDeclaration> second(device.createVertexDeclaration(gap));
    EXPECT_EQ(second->getVertexSizeInBytes(0), 12u);
    // A second declaration without unsetting the first is ignored.
    driver.calls.clear();
    // Setting a declaration while another is active does nothing, so callers have to unset the old
    // one before the new one takes effect.
    device.setVertexDeclaration(second.get());
    EXPECT_TRUE(driver.calls.empty());
    device.unsetVertexDeclaration();
    device.setVertexDeclaration(second.get());
    // Position is the one element that gets a pointer; the cut-off texture coordinate gets none.
    EXPECT_EQ(driver.matching("glVertexAttribPointerARB").size(), 1u);
}

// Fills all slots with the largest layout tried here: 11 elements of 16 bytes make a vertex of 176
// bytes, and the buffer holds exactly one.
TEST_F(GLBufferTest, EverySlotOfAMeshFitsADeclaration) {
    VertexDeclarationDesc desc;
    for (VertexElement& element : desc.elements)
        element.type = VertexElementFloat4;
    std::unique_ptr<IVertexDeclaration> declaration(device.createVertexDeclaration(desc));
    EXPECT_EQ(declaration->getVertexSizeInBytes(0), 11u * 16u);
    auto buffer = vertexBuffer(176, UsageStatic);
    device.setVertexBuffer(buffer.get());
    device.setVertexDeclaration(declaration.get());
    EXPECT_EQ(driver.matching("glEnableVertexAttribArrayARB").size(), 11u);
    // The attribute numbers have gaps, so 11 elements reach up to attribute 15.
    EXPECT_EQ(driver.count("glEnableVertexAttribArrayARB 15"), 1u);
}

// The start index is counted in indices but OpenGL wants bytes: 30 becomes 60 with 16-bit indices
// and 120 with 32-bit ones. Without an index buffer the same call draws straight from the vertex
// array.
TEST_F(GLBufferTest, IndexedDrawsUseByteOffsetsOfTheIndexSize) {
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    std::unique_ptr<IVertexDeclaration> declaration(device.createVertexDeclaration(desc));
    auto buffer = vertexBuffer(120, UsageStatic);
    auto shortIndices = indexBuffer(200, IndexFormat16);
    auto intIndices = indexBuffer(400, IndexFormat32);
    device.drawIndexedPrimitive(3, 0, PrimitiveTriangleList, 0, 0); // no declaration
    device.setVertexBuffer(buffer.get());
    device.setVertexDeclaration(declaration.get());
    driver.calls.clear();
    device.setIndexBuffer(shortIndices.get());
    device.drawIndexedPrimitive(6, 30, PrimitiveTriangleList, 0, 0);
    device.setIndexBuffer(intIndices.get());
    // The last two arguments are the lowest vertex and the vertex count, so 4 and 10 give the
    // inclusive range 4 to 13. With both at 0, as in the draw before, no range is passed on.
    device.drawIndexedPrimitive(6, 30, PrimitiveLineList, 4, 10);
    device.setIndexBuffer(nullptr);
    device.drawIndexedPrimitive(5, 2, PrimitivePointList, 0, 0);
    std::vector<std::string> draws;
    // State calls are left out so that the three draws can be compared in order.
    for (const std::string& call : driver.calls)
        if (call.starts_with("glDraw")) draws.push_back(call);
    EXPECT_EQ(draws,
              (std::vector<std::string>{callText("glDrawElements", GL_TRIANGLES, 6,
                                                 GL_UNSIGNED_SHORT, reinterpret_cast<void*>(60)),
                                        callText("glDrawRangeElements", GL_LINES, 4, 13, 6,
                                                 GL_UNSIGNED_INT, reinterpret_cast<void*>(120)),
                                        callText("glDrawArrays", GL_POINTS, 2, 5)}));
    EXPECT_EQ(driver.count("glPointSize 5"), 1u);
}

// The device remembers the objects set on it by address. If a destroyed one were not forgotten, a
// new object at the same address would look as if it were already set and would not be bound.
TEST_F(GLBufferTest, DeletedObjectsAreForgottenByTheDevice) {
    auto indices = indexBuffer(64, 0);
    device.setIndexBuffer(indices.get());
    // Kept for the failure message, which then tells whether the allocator reused the address. It
    // is compared and never dereferenced.
    const void* const address = indices.get();
    indices.reset();
    // Whatever is made next, at the old address or not, is bound when set.
    auto next = indexBuffer(64, 0);
    // Cleared after the creation, so that the one bind counted is the one made by setIndexBuffer.
    driver.calls.clear();
    device.setIndexBuffer(next.get());
    EXPECT_EQ(driver.matching(callText("glBindBufferARB", GL_ELEMENT_ARRAY_BUFFER_ARB)).size(), 1u)
        << (address == next.get());

    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    std::unique_ptr<IVertexDeclaration> declaration(device.createVertexDeclaration(desc));
    device.setVertexDeclaration(declaration.get());
    // The declaration is destroyed while it is still set, without unsetting it first. The draw
    // that follows must find none and make no call.
    declaration.reset();
    driver.calls.clear();
    device.drawIndexedPrimitive(3, 0, PrimitiveTriangleList, 0, 0);
    EXPECT_TRUE(driver.calls.empty()); // no declaration any more
}

} // namespace
