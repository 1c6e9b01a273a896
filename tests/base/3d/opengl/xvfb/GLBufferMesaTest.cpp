// Vertex-buffer locks on Mesa under the private X display: every lock kind, with the device's
// scratch buffer free and with it held by another buffer's lock (so write-only locks map the
// buffer), read back from Mesa's buffer with glGetBufferSubData.

#include "MesaWindowTest.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr u32 BufferBytes = 512;

struct LockCase {
    const char* what;
    u32 usage;
    u32 offset;
    u32 bytes;
    LockOption option;
};

const LockCase lockCases[] = {
    {"write-only", UsageDynamic | UsageWriteOnly, 64, 128, LockNormal},
    {"whole discard", UsageDynamic, 0, BufferBytes, LockDiscard},
    {"partial discard", UsageDynamic, 64, 128, LockDiscard},
    {"no-overwrite", UsageDynamic | UsageWriteOnly, 64, 128, LockNoOverwrite},
    {"streaming whole", UsageDynamic | UsageWriteOnly | UsageDiscardable, 0, BufferBytes,
     LockNormal},
    {"read-only of write-only", UsageDynamic | UsageWriteOnly, 64, 128, LockReadOnly},
    {"read-write", UsageDynamic, 64, 128, LockNormal},
};

// Runs with the scratch buffer free (false) or held by another buffer's lock (true).
class GLBufferMesaTest : public MesaWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        openWindow(64, 64);
        if (windowMissing()) return;
        device->functions().glGetError(); // whatever start-up left behind
        log.pieces.clear();
    }
    std::vector<u8> storedBytes(const IVertexBuffer& buffer) const {
        std::vector<u8> bytes(buffer.getSize());
        const GLFunctions& gl = device->functions();
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB,
                           static_cast<const GLVertexBuffer&>(buffer).getName());
        gl.glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, buffer.getSize(), bytes.data());
        return bytes;
    }
};

TEST_P(GLBufferMesaTest, EachLockKindLeavesExactlyItsWritesInTheBuffer) {
    const bool scratchHeld = GetParam();
    std::vector<u8> initial(BufferBytes);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<u8>(i * 7 + 1);
    const auto create = [&](u32 usage) {
        VertexBufferDesc desc;
        desc.data = initial.data();
        desc.size = BufferBytes;
        desc.usage = usage;
        return std::unique_ptr<IVertexBuffer>(device->createVertexBuffer(desc));
    };
    const std::unique_ptr<IVertexBuffer> holder = create(UsageDynamic | UsageWriteOnly);
    if (scratchHeld) {
        ASSERT_NE(holder->lock(0, 16, LockNormal), nullptr);
    }
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<IVertexBuffer> buffer = create(c.usage);
        ASSERT_NE(buffer, nullptr);
        auto* const bytes = static_cast<u8*>(buffer->lock(c.offset, c.bytes, c.option));
        ASSERT_NE(bytes, nullptr);
        const bool writes = c.option != LockReadOnly;
        if (writes) {
            std::fill(bytes, bytes + c.bytes, u8{0xAB});
        } else {
            // What a read-only lock hands out is the buffer's contents.
            EXPECT_TRUE(std::equal(bytes, bytes + c.bytes, initial.begin() + c.offset));
        }
        buffer->unlock();
        std::vector<u8> expected = initial;
        if (writes) std::fill_n(expected.begin() + c.offset, c.bytes, u8{0xAB});
        std::vector<u8> stored = storedBytes(*buffer);
        // A mapped discard gives the buffer new storage: only the written range is defined.
        if (c.option == LockDiscard && scratchHeld) {
            expected.assign(expected.begin() + c.offset, expected.begin() + c.offset + c.bytes);
            stored.assign(stored.begin() + c.offset, stored.begin() + c.offset + c.bytes);
        }
        EXPECT_EQ(stored, expected);
    }
    if (scratchHeld) holder->unlock();
    EXPECT_EQ(device->functions().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(log.joined(), "");
}

INSTANTIATE_TEST_SUITE_P(ScratchFreeOrHeld, GLBufferMesaTest, ::testing::Bool());

} // namespace
