// Vertex-buffer locks on Mesa under the private X display: every lock kind, through mapped
// ranges and through the scratch buffer (with glMapBufferRange withheld from the device),
// read back from Mesa's buffer with glGetBufferSubData.

#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using MapBufferRange = GLvoid* (*)(GLenum, GLintptr, GLsizeiptr, GLbitfield);

// The device's loader: SDL's, with glMapBufferRange counted or withheld.
struct RangeLoader {
    static inline bool withheld = false;
    static inline u32 maps = 0;
    static inline MapBufferRange real = nullptr;

    static GLvoid* counted(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
        ++maps;
        return real(target, offset, length, access);
    }
    static void* load(const char* name) {
        if (std::strcmp(name, "glMapBufferRange") != 0) return SDL_GL_GetProcAddress(name);
        if (withheld) return nullptr;
        real = reinterpret_cast<MapBufferRange>(SDL_GL_GetProcAddress(name));
        return reinterpret_cast<void*>(&counted);
    }
};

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

// Runs with glMapBufferRange offered (false) or withheld (true).
class GLBufferMesaTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        RangeLoader::withheld = GetParam();
        RangeLoader::maps = 0;
        GLRenderDevice::setFunctionLoaderOverride(&RangeLoader::load);
        ASSERT_EQ(SDL_Init(0), 0);
        device = std::make_unique<SdlGLRenderDevice>();
        ASSERT_TRUE(device->init(false));
        RenderWindowDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.fullscreen = false;
        window.reset(device->createRenderWindow(desc));
        ASSERT_NE(window, nullptr) << log.joined();
        device->functions().glGetError(); // whatever start-up left behind
        log.pieces.clear();
    }
    void TearDown() override {
        window.reset();
        device.reset();
        GLRenderDevice::setFunctionLoaderOverride(nullptr);
        SDL_Quit();
    }
    std::vector<u8> stored(const IVertexBuffer& buffer) const {
        std::vector<u8> bytes(buffer.getSize());
        const GLFunctions& gl = device->functions();
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB,
                           static_cast<const GLVertexBuffer&>(buffer).getName());
        gl.glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, buffer.getSize(), bytes.data());
        return bytes;
    }

    RecordingLogSink log;
    std::unique_ptr<SdlGLRenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
};

TEST_P(GLBufferMesaTest, EachLockKindLeavesExactlyItsWritesInTheBuffer) {
    const bool ranges = !GetParam();
    std::vector<u8> initial(BufferBytes);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<u8>(i * 7 + 1);
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.what);
        VertexBufferDesc desc;
        desc.data = initial.data();
        desc.size = BufferBytes;
        desc.usage = c.usage;
        std::unique_ptr<IVertexBuffer> buffer(device->createVertexBuffer(desc));
        ASSERT_NE(buffer, nullptr);
        const u32 mapsBefore = RangeLoader::maps;
        auto* const bytes = static_cast<u8*>(buffer->lock(c.offset, c.bytes, c.option));
        ASSERT_NE(bytes, nullptr);
        const bool writes = c.option != LockReadOnly;
        std::vector<u8> expected = initial;
        if (writes) {
            std::fill(bytes, bytes + c.bytes, u8{0xAB});
            std::fill(expected.begin() + c.offset, expected.begin() + c.offset + c.bytes, u8{0xAB});
        } else {
            // What a read-only lock hands out is the buffer's contents.
            EXPECT_TRUE(std::equal(bytes, bytes + c.bytes, initial.begin() + c.offset));
        }
        buffer->unlock();
        const bool writeOnly = writes && (c.usage & (UsageWriteOnly | UsageDiscardable)) != 0;
        const bool mapsRange = ranges && (writeOnly || c.option == LockDiscard);
        EXPECT_EQ(RangeLoader::maps - mapsBefore, mapsRange ? 1u : 0u);
        EXPECT_EQ(stored(*buffer), expected);
    }
    EXPECT_EQ(device->functions().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(log.joined(), "");
}

INSTANTIATE_TEST_SUITE_P(RangesOfferedOrWithheld, GLBufferMesaTest, ::testing::Bool());

} // namespace
