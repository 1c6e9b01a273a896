// What every render device promises its callers, checked on each device that runs without
// a GPU.
#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/null/NullConsoleDevice.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Each test body below is compiled once per device type. The fixture is a template base class, so
// inherited members must be reached through this-> in those bodies. googletest builds a new
// fixture for every test, so the memory counters one test checks aren't affected by objects
// another test made.
template <typename Device>
class RenderDeviceContract : public testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs with a
        // device that did not start or with a null window.
        ASSERT_TRUE(device.init(false));
        RenderWindowDesc windowDesc;
        window.reset(device.createRenderWindow(windowDesc));
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { window.reset(); } // the window goes before the device

    // Declared before the window, because members are destroyed in reverse order and the window
    // must not outlive its device.
    Device device;
    std::unique_ptr<IRenderWindow> window;
};

using Devices = testing::Types<NullConsoleDevice, RecordingRenderDevice>;
TYPED_TEST_SUITE(RenderDeviceContract, Devices);

} // namespace

TYPED_TEST(RenderDeviceContract, WindowIsTheDevicesWindow) {
    EXPECT_EQ(this->device.getRenderWindow(), this->window.get());
    EXPECT_FALSE(this->window->isRenderTexture());
}

// The geometry code writes every texture coordinate set its mesh has, so the device's
// vertex size must count set 1 also when set 0 is absent.
TYPED_TEST(RenderDeviceContract, VertexSizeMatchesWhatGeometryWrites) {
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;       // 12 bytes
    desc.elements[VertexSlotNormal].type = VertexElementShort4N;        // 8
    // Sets 1 and 3 are present while 0 and 2 are absent. A size that stopped at the first missing
    // set would give 12 + 8 = 20 instead of 28.
    desc.elements[VertexSlotTexCoord0 + 1].type = VertexElementShort2N; // 4
    desc.elements[VertexSlotTexCoord0 + 3].type = VertexElementShort2N; // 4
    std::unique_ptr<IVertexDeclaration> declaration(this->device.createVertexDeclaration(desc));
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(declaration->getStreamCount(), 1u);
    EXPECT_EQ(declaration->getVertexSizeInBytes(0), 28u);
    EXPECT_EQ(declaration->getVertexSizeInBytes(1), 0u); // a stream equal to the count
}

TYPED_TEST(RenderDeviceContract, DeclarationOnAMissingStreamIsRefused) {
    VertexDeclarationDesc desc;
    // The description keeps its default of one stream, so only stream 0 exists and stream 1 is the
    // first index that must be refused.
    desc.elements[VertexSlotPosition] = {VertexElementFloat3, 1};
    EXPECT_EQ(this->device.createVertexDeclaration(desc), nullptr);
}

TYPED_TEST(RenderDeviceContract, CompiledProgramIsAValidResultTheDeviceAccepts) {
    ShaderProgramDesc desc;
    desc.source = "void main_vp(out float4 p : POSITION) { p = 0; }";
    std::strcpy(desc.entryPoint, "main_vp");
    CompiledProgram program;
    program.data = std::make_unique<u8[]>(3); // an earlier result is replaced, not leaked
    program.size = 3;
    ASSERT_TRUE(this->device.compileShaderProgram(desc, program));
    // A device may succeed without producing any bytes, so the test doesn't ask for a filled
    // result, only that pointer and size agree. The stale size of 3 would show up here if only one
    // of them were replaced.
    EXPECT_EQ(program.data == nullptr, program.size == 0);
    std::unique_ptr<IShaderObject> shader(this->device.createShaderObject(program));
    EXPECT_NE(shader, nullptr);
}

TYPED_TEST(RenderDeviceContract, TextureExtentsOfZeroAreOne) {
    TextureObjectDesc desc;
    desc.width = 0;
    desc.height = 7;
    desc.format = PF_BYTE_RGBA32;
    std::unique_ptr<ITextureObject> texture(this->device.createTexture(desc));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getWidth(), 1u);
    EXPECT_EQ(texture->getHeight(), 7u);
    EXPECT_EQ(texture->getFaceCount(), 1u);
    EXPECT_EQ(texture->getPixelFormat(), PF_BYTE_RGBA32);
}

TYPED_TEST(RenderDeviceContract, TextureTooLargeForTheCounterIsRefused) {
    TextureObjectDesc desc;
    // The base level alone is 65536 x 65536 texels of 16 bytes, or 2^36 bytes, which 32 bits
    // cannot hold.
    desc.width = 65536;
    desc.height = 65536;
    desc.format = PF_FLOAT_RGBA128;
    EXPECT_EQ(this->device.createTexture(desc), nullptr);
    // A refused texture must leave nothing charged to the counter.
    EXPECT_EQ(this->device.getTextureMemory(), 0u);
}

TYPED_TEST(RenderDeviceContract, QueriesOutOfRange) {
    // Valid units run from 0 to the maximum minus one, so the count itself is the first index out
    // of range. The display mode query below uses the same boundary.
    EXPECT_EQ(this->device.getTexture(this->device.getMaxTextureUnits()), nullptr);
    // Starting from 99 proves that the query writes both outputs, since values left untouched
    // would fail the checks for zero.
    u32 width = 99;
    u32 height = 99;
    this->device.getDisplayMode(this->device.getNumDisplayModes(), width, height);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
}

TYPED_TEST(RenderDeviceContract, VertexBufferLockGivesWritableMemoryOfTheBuffersSize) {
    std::unique_ptr<IVertexBuffer> buffer(this->device.createVertexBuffer({nullptr, 72, 5}));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getSize(), 72u);
    EXPECT_FALSE(buffer->isLocked());
    void* memory = buffer->lock(0, 72, LockDiscard);
    ASSERT_NE(memory, nullptr);
    // Filling all 72 bytes lets a memory checker catch a lock that hands out a shorter block.
    std::memset(memory, 0xAB, 72);
    EXPECT_TRUE(buffer->isLocked());
    buffer->unlock();
    EXPECT_FALSE(buffer->isLocked());
}

TYPED_TEST(RenderDeviceContract, MemoryCountersFollowLiveObjects) {
    TextureObjectDesc textureDesc;
    textureDesc.width = 16;
    textureDesc.height = 16;
    // Zero asks for the base level only: 16 x 16 texels of one byte are 256. The default of -1
    // would add the 8 x 8 and 4 x 4 levels and give 336.
    textureDesc.mipmapCount = 0;
    textureDesc.format = PF_L8;
    {
        // The inner block destroys all three objects before the counters are read again, so each
        // must give back exactly what it added.
        std::unique_ptr<ITextureObject> texture(this->device.createTexture(textureDesc));
        std::unique_ptr<IVertexBuffer> vertices(this->device.createVertexBuffer({nullptr, 96, 6}));
        std::unique_ptr<IIndexBuffer> indices(this->device.createIndexBuffer({nullptr, 36, 5, 0}));
        EXPECT_EQ(this->device.getTextureMemory(), 256u);
        EXPECT_EQ(this->device.getVertexBufferMemory(), 96u);
        EXPECT_EQ(this->device.getIndexBufferMemory(), 36u);
    }
    EXPECT_EQ(this->device.getTextureMemory(), 0u);
    EXPECT_EQ(this->device.getVertexBufferMemory(), 0u);
    EXPECT_EQ(this->device.getIndexBufferMemory(), 0u);
}
