/*
 * Drives a render device that draws nothing and pins down what callers still get from it: fixed
 * capability answers, placeholder objects, memory counters and console text. Tests create objects
 * through the device, hold them in unique_ptr and read the effect back from the object or from the
 * device's counters. The log and its standard output echo are process-wide, so tests that read
 * console text start a capture before anything is logged and end it before another one starts, as
 * GoogleTest permits only one stdout capture at a time.
 */
#include "base/3d/null/NullConsoleDevice.h"

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/null/NullVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/core/StdOutLogSink.h"
#include "support/RecordingLogSink.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Builds a texture description for the table tests. The default mipmapCount of -1 asks for the
// full chain, while 0 gives the base level alone; the byte counts expected by the memory counter
// test depend on this difference.
TextureObjectDesc textureDesc(PixelFormat format, u32 width, u32 height, TextureType type,
                              i32 mipmapCount = -1) {
    TextureObjectDesc desc;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.type = type;
    desc.mipmapCount = mipmapCount;
    return desc;
}

} // namespace

// Calls the sink directly, without the log, so the expected string is the plain concatenation of
// the writes: no line end is added after a piece, and "\r\n" and the tab come through as they are.
TEST(StdOutLogSink, WritesTheTextUnchanged) {
    StdOutLogSink sink;
    CaptureStdout();
    sink.write("Error: ");
    sink.write("no line end");
    sink.write("\n\tand\r\nmore");
    // A null text adds nothing to the output and must not crash; the expected string ends with the
    // piece before it.
    sink.write(nullptr);
    EXPECT_EQ(GetCapturedStdout(), "Error: no line end\n\tand\r\nmore");
}

// The echo is tied to the device's lifetime: the constructor starts it and the destructor ends it.
// The line written after the inner scope is therefore missing from the expected output. This holds
// only while nobody else holds the echo.
TEST(NullConsoleDevice, EchoesTheLogOnStandardOutputWhileItLives) {
    CaptureStdout();
    {
        NullConsoleDevice device;
        // Three chained writes arrive as one line, which shows that the pieces keep their order
        // and that the integer is formatted with its sign.
        Log::getInstance().writeText("Warning: ").writeInt(-3).writeText(" left\n");
    }
    Log::getInstance().writeText("after the device\n");
    EXPECT_EQ(GetCapturedStdout(), "Warning: -3 left\n");
}

// The dedicated server holds the echo from its start: the device neither doubles nor ends it.
TEST(NullConsoleDevice, SharesTheEchoWithItsOtherHolders) {
    CaptureStdout();
    // Taken before the device exists, so the device joins an echo that is already running. If it
    // attached a second one, "during" would appear twice in the captured text.
    StdOutLogSink::hold();
    Log::getInstance().writeText("before\n");
    {
        NullConsoleDevice device;
        Log::getInstance().writeText("during\n");
    }
    Log::getInstance().writeText("after\n");
    // The device's destructor gives up only its own hold, so the one taken above still counts. The
    // release that follows is the last one and stops the echo, which is why "released" is not
    // expected in the output.
    EXPECT_TRUE(StdOutLogSink::isHeld());
    StdOutLogSink::release();
    EXPECT_FALSE(StdOutLogSink::isHeld());
    Log::getInstance().writeText("released\n");
    StdOutLogSink::release(); // one too many changes nothing
    EXPECT_EQ(GetCapturedStdout(), "before\nduring\nafter\n");
}

// Init leaves the standard streams where the process has them: the echo still reaches the
// captured output.
TEST(NullConsoleDevice, InitWritesTheReportWhenAsked) {
    // One row for each verbosity. The pieces are the separate writes to the log, not lines: "
    // Driver: NULL " and the "\n" after it are two entries, so joining two writes in init breaks
    // the comparison even if the printed text stays the same.
    struct Case {
        bool verbose;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {false, {"NullConsoleDevice initialized\n"}},
        {true,
         {"NullConsoleDevice initialized\n", "Render System", "\n", "  Driver: NULL ", "\n",
          "  Vendor: Brennick Software", "\n"}},
    };
    for (const Case& c : cases) {
        // Created before the device so that it also sees what the constructor logs. The exact
        // comparison with the expected pieces thus requires construction to log nothing.
        RecordingLogSink log;
        CaptureStdout();
        NullConsoleDevice device;
        EXPECT_TRUE(device.init(c.verbose));
        // Read while the device still lives and before the next pass starts its own capture.
        // Comparing it with the joined pieces proves that each piece is echoed once and in order.
        const std::string echoed = GetCapturedStdout();
        EXPECT_EQ(log.pieces, c.pieces);
        EXPECT_EQ(echoed, log.joined());
        EXPECT_EQ(device.isVerbose(), c.verbose);
    }
}

TEST(NullConsoleDevice, AnswersItsFixedCapabilities) {
    NullConsoleDevice device;
    // Queries go through a const reference, so they have to remain const methods;
    // isFormatSupported is the exception and is called on the device itself.
    const NullConsoleDevice& d = device;
    // Each row wraps a query in a callable that returns u32, so that flags, counts and the vendor
    // enum fit one table. The callables capture by reference and must not outlive the device. The
    // query text only labels a failure.
    struct Case {
        const char* query;
        std::function<u32()> answer;
        u32 expected;
    };
    const Case cases[] = {
        {"getLastError", [&] { return d.getLastError(); }, 0},
        {"supportsShaders", [&] { return u32{d.supportsShaders()}; }, 0},
        {"supportsScissorTest", [&] { return u32{d.supportsScissorTest()}; }, 1},
        {"getMaxClipPlanes", [&] { return d.getMaxClipPlanes(); }, 1024},
        {"supportsAutoMipmaps", [&] { return u32{d.supportsAutoMipmaps()}; }, 1},
        {"supportsFloatTextures", [&] { return u32{d.supportsFloatTextures()}; }, 1},
        {"supportsDxtCompression", [&] { return u32{d.supportsDxtCompression()}; }, 1},
        {"supportsVolumeCompression", [&] { return u32{d.supportsVolumeCompression()}; }, 1},
        {"supportsNonPowerOfTwo", [&] { return u32{d.supportsNonPowerOfTwo()}; }, 1},
        {"supportsRenderTextures", [&] { return u32{d.supportsRenderTextures()}; }, 1},
        {"getMaxTextureUnits", [&] { return d.getMaxTextureUnits(); }, 256},
        {"getMaxTextureSize", [&] { return d.getMaxTextureSize(); }, 65536},
        {"getMaxAnisotropy", [&] { return d.getMaxAnisotropy(); }, 256},
        {"getMaxRenderTargets", [&] { return d.getMaxRenderTargets(); }, 32},
        {"supportsDepthTextures", [&] { return u32{d.supportsDepthTextures()}; }, 1},
        {"isFormatSupported",
         [&] { return u32{device.isFormatSupported(PF_DEPTH24, false, DepthFormat16)}; }, 1},
        {"getVertexShaderVersion", [&] { return d.getVertexShaderVersion(); }, 3},
        {"getFragmentShaderVersion", [&] { return d.getFragmentShaderVersion(); }, 2},
        {"getMaxVertexShaderConstants", [&] { return d.getMaxVertexShaderConstants(); }, 65536},
        {"getMaxFragmentShaderConstants", [&] { return d.getMaxFragmentShaderConstants(); }, 65536},
        {"getMaxVertexStreams", [&] { return d.getMaxVertexStreams(); }, 32},
        {"getVendor", [&] { return u32{d.getVendor()}; }, GpuVendorNone},
        {"getNumDisplayModes", [&] { return d.getNumDisplayModes(); }, 0},
        {"getTextureMemory", [&] { return d.getTextureMemory(); }, 0},
        {"getVertexBufferMemory", [&] { return d.getVertexBufferMemory(); }, 0},
        {"getIndexBufferMemory", [&] { return d.getIndexBufferMemory(); }, 0},
    };
    // The three memory counters expect 0 here because this test creates no textures or buffers;
    // creating one before the loop would change those answers.
    for (const Case& c : cases)
        EXPECT_EQ(c.answer(), c.expected) << c.query;

    EXPECT_STREQ(d.getRendererName(), "Null Render Device");
    EXPECT_STREQ(d.getShaderPreamble(), "");
    EXPECT_EQ(d.getTexelOffsetX(), 0.0f);
    EXPECT_EQ(d.getTexelOffsetY(), 0.0f);
    EXPECT_EQ(d.getRenderWindow(), nullptr);
    device.setTexture(3, nullptr);
    EXPECT_EQ(d.getTexture(3), nullptr);

    // Starting from 7 shows that the call writes both values: if either were left alone, the sum
    // could not be 0. Mode 0 is asked for although the device reports no display modes, and still
    // gives a zero size.
    u32 width = 7;
    u32 height = 7;
    d.getDisplayMode(0, width, height);
    EXPECT_EQ(width + height, 0u);
    width = height = 7;
    d.getDesktopDisplayMode(width, height);
    EXPECT_EQ(width + height, 0u);
}

TEST(NullConsoleDevice, MatricesAreTheOpenGlDepthProjectionAndTheIdentity) {
    const NullConsoleDevice device;
    for (const auto& [nearDistance, farDistance] : {std::pair{0.1f, 1000.0f}, {1.0f, 2.0f}}) {
        Matrix4 out;
        // Fills the matrix with a non-zero pattern so that an element the device forgets to write
        // shows up as a huge number instead of passing as 0.
        std::memset(&out, 0x7F, sizeof(out));
        // The result has to be the caller's own matrix, not a copy or a shared one.
        EXPECT_EQ(&device.getProjectionDepthMatrix(nearDistance, farDistance, out), &out);
        // Only the depth terms are taken from GLM, so the field of view and aspect ratio of 1
        // don't matter. With GLM's default OpenGL depth range, near 1 and far 2 give -(2+1)/(2-1)
        // = -3 in [2][2], -1 in [2][3] and -2*2*1/(2-1) = -4 in [3][2].
        const glm::mat4 reference = glm::perspective(1.0f, 1.0f, nearDistance, farDistance);
        Matrix4 expected{};
        // The scale terms are a plain 1, with no field of view applied. Elements are stored by
        // column, so index 11 is column 2, row 3, and index 14 is column 3, row 2.
        expected[0] = expected[5] = 1.0f;
        expected[10] = reference[2][2];
        expected[11] = reference[2][3];
        expected[14] = reference[3][2];
        for (u32 i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(out[i], expected[i]) << "element " << i << " far " << farDistance;
    }
    const Matrix4* bias = device.getTextureBiasMatrix();
    // In a 4 x 4 matrix the indices divisible by 5 (0, 5, 10 and 15) are the diagonal.
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ((*bias)[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST(NullConsoleDevice, WindowIsAPlaceholderWhoseCaptionGoesToTheConsole) {
    NullConsoleDevice device;
    RenderWindowDesc desc;
    desc.width = 800;
    // The caller owns the window; the device only remembers its address. As locals are destroyed
    // in reverse order, the window goes before the device it came from.
    std::unique_ptr<IRenderWindow> window(device.createRenderWindow(desc));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(device.getRenderWindow(), window.get());
    // The width of 800 in the description is ignored: the placeholder has no size, and therefore
    // no bytes to read back.
    EXPECT_EQ(window->getWidth(), 0u);
    EXPECT_EQ(window->getHeight(), 0u);
    EXPECT_EQ(window->getReadbackSize(), 0u);
    EXPECT_EQ(window->getPositionX(), 0);
    EXPECT_EQ(window->getPositionY(), 0);
    EXPECT_FALSE(window->isFullscreen());
    EXPECT_FALSE(window->isRenderTexture());
    EXPECT_FALSE(window->invertsFaceCulling());
    // With a readback size of 0 there is nothing to store, so a null destination is accepted and
    // the call still succeeds.
    EXPECT_TRUE(window->readPixels(nullptr, &device));

    CaptureStdout();
    window->setCaption("Harrowfield dedicated server");
    EXPECT_EQ(GetCapturedStdout(), "Harrowfield dedicated server\n");

    // A second window replaces the stored one; the shell owns both.
    std::unique_ptr<IRenderWindow> second(device.createRenderWindow(desc));
    EXPECT_EQ(device.getRenderWindow(), second.get());
}

TEST(NullConsoleDevice, RenderTextureHasTheDescribedSize) {
    NullConsoleDevice device;
    RenderTextureDesc desc;
    desc.width = 640;
    desc.height = 480;
    std::unique_ptr<IRenderTexture> target(device.createRenderTexture(desc));
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->isRenderTexture());
    EXPECT_EQ(target->getWidth(), 640u);
    EXPECT_EQ(target->getHeight(), 480u);
    // The readback size stays at 4 bytes and does not follow from 640 x 480, so a caller that
    // allocates by getReadbackSize needs no frame-sized buffer. The array below has exactly that
    // size.
    EXPECT_EQ(target->getReadbackSize(), 4u);
    u8 pixels[4] = {1, 2, 3, 4};
    EXPECT_TRUE(target->readPixels(pixels, &device));
    // 31 is the last index within the 32 render targets the device reports. Attaching nothing
    // there succeeds.
    EXPECT_TRUE(target->attach(31, nullptr, 0, 0));
}

TEST(NullConsoleDevice, ShaderProgramsAreEmptyAndHaveNoParameters) {
    NullConsoleDevice device;
    ShaderProgramDesc desc;
    desc.source = "float4 main_fp() : COLOR { return 1; }";
    std::strcpy(desc.entryPoint, "main_fp");
    desc.isFragment = 1;
    CompiledProgram program;
    // Starts with a filled program so that the checks after compilation prove that the device
    // clears both fields rather than leaving them untouched.
    program.data = std::make_unique<u8[]>(16);
    program.size = 16;
    // Compilation reports success without producing any code, so callers that stop on a failed
    // compile carry on, and the empty result can still be turned into a shader object.
    ASSERT_TRUE(device.compileShaderProgram(desc, program));
    EXPECT_EQ(program.data, nullptr);
    EXPECT_EQ(program.size, 0u);

    std::unique_ptr<IShaderObject> shader(device.createShaderObject(program));
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->getParameterCount(), 0u);
    // Index 5 is out of range for a shader without parameters. The lookup still returns a usable
    // string and the index 0 rather than a null pointer.
    EXPECT_STREQ(shader->getParameterName(5), "NullParameter");
    EXPECT_EQ(shader->getParameterIndex(5), 0u);
}

TEST(NullConsoleDevice, TextureCounterCountsEveryLevelAndFace) {
    struct Case {
        const char* name;
        TextureObjectDesc desc;
        u32 bytes;
    };
    // The full chain stops at 4 x 4: for 512 x 512 at 4 bytes per pixel, the levels 512, 256 and
    // so on down to 4 add up to 1398080, and the cube has six times that. A 4 x 4 texture is its
    // base level alone, 4*4*4 = 64. DXT1 takes 8 bytes per 4 x 4 block, so 256 x 256 is 64*64*8 =
    // 32768.
    const Case cases[] = {
        {"rgba 512 full chain", textureDesc(PF_BYTE_RGBA32, 512, 512, TextureType2D), 1398080},
        {"rgba 512 cube full chain", textureDesc(PF_BYTE_RGBA32, 512, 512, TextureTypeCube),
         8388480},
        {"4 x 4 has no levels", textureDesc(PF_BYTE_RGBA32, 4, 4, TextureType2D), 64},
        {"dxt1 256 single level", textureDesc(PF_DXT1, 256, 256, TextureType2D, 0), 32768},
        {"font atlas", textureDesc(PF_A8, 256, 128, TextureType2D, 0), 32768},
    };
    NullConsoleDevice device;
    // Stays alive through the loop and accounts for 8*8 = 64 bytes. The counter must return to 64
    // after each pass, which shows that destroying a texture subtracts its own size instead of
    // resetting the total.
    std::unique_ptr<ITextureObject> kept(
        device.createTexture(textureDesc(PF_L8, 8, 8, TextureType2D, 0)));
    for (const Case& c : cases) {
        std::unique_ptr<ITextureObject> texture(device.createTexture(c.desc));
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(device.getTextureMemory(), 64u + c.bytes) << c.name;
        EXPECT_EQ(texture->getFaceCount(), c.desc.type == TextureTypeCube ? 6u : 1u) << c.name;
        EXPECT_EQ(texture->getTextureType(), c.desc.type) << c.name;
        // Destroyed explicitly, because the counter has to be read after the texture is gone but
        // before the pass ends.
        texture.reset();
        EXPECT_EQ(device.getTextureMemory(), 64u) << c.name;
    }
}

TEST(NullConsoleDevice, TextureLocksShareOneScratchBufferLargeEnoughForTheTexture) {
    NullConsoleDevice device;
    std::unique_ptr<ITextureObject> small(
        device.createTexture(textureDesc(PF_BYTE_RGB24, 10, 6, TextureTypeVolume, 0)));
    std::unique_ptr<ITextureObject> large(
        device.createTexture(textureDesc(PF_BYTE_RGBA32, 256, 256, TextureType2D)));

    LockedBox first;
    // Asks for a small box at an offset, yet the pitches describe the full 10 x 6 image: 10 pixels
    // of 3 bytes make a row of 30, and 6 rows make 180.
    void* firstData = small->lock(0, 3, 1, 1, 2, 2, 0, 1, LockReadOnly, &first);
    ASSERT_NE(firstData, nullptr);
    EXPECT_EQ(first.data, firstData);
    EXPECT_EQ(first.width, 10u); // the whole texture, whatever box was asked for
    EXPECT_EQ(first.height, 6u);
    EXPECT_EQ(first.depth, 1u);
    EXPECT_EQ(first.rowPitch, 30u);
    EXPECT_EQ(first.slicePitch, 180u);
    small->unlock(&first);

    // A larger lock while the first is still held: both pointers stay writable.
    firstData = small->lock(0, 0, 0, 0, 10, 6, 0, 1, LockNormal, &first);
    LockedBox second;
    // Needs 256*256*4 = 262144 bytes, far more than the 180 of the lock still held, so the scratch
    // memory has to grow without freeing what firstData points to.
    void* secondData = large->lock(0, 0, 0, 0, 256, 256, 0, 1, LockDiscard, &second);
    ASSERT_NE(secondData, nullptr);
    // Writes the whole extent of both locks, so memory released or allocated too small during the
    // growth would be overrun here, most visibly under a memory checker.
    std::memset(firstData, 0x11, 180);
    std::memset(secondData, 0x22, 256 * 256 * 4);
    large->unlock(&second);
    small->unlock(&first);

    // Once grown, every lock that fits gets the same memory.
    LockedBox again;
    // Even the small texture now gets the large block, so the memory belongs to no single texture:
    // what one lock writes can be overwritten through the next, and nothing may be kept there
    // between locks.
    EXPECT_EQ(small->lock(0, 0, 0, 0, 1, 1, 0, 1, LockNormal, &again), secondData);
    EXPECT_EQ(large->lock(0, 0, 0, 0, 1, 1, 0, 1, LockNormal, &again), secondData);

    std::unique_ptr<ITextureObject> compressed(
        device.createTexture(textureDesc(PF_DXT5, 64, 32, TextureType2D, 0)));
    // Compressed pitches count blocks: 64 pixels are 16 blocks of 16 bytes, so 256 per row, and 32
    // pixels are 8 block rows, so 8*256 = 2048.
    ASSERT_NE(compressed->lock(0, 0, 0, 0, 64, 32, 0, 1, LockNormal, &again), nullptr);
    EXPECT_EQ(again.rowPitch, 256u); // one row of 16 blocks
    EXPECT_EQ(again.slicePitch, 2048u);
    EXPECT_EQ(compressed->getImageDataSize(PF_UNKNOWN), 0u);
    EXPECT_TRUE(compressed->readImageData(nullptr, 0, PF_UNKNOWN));
}

TEST(NullConsoleDevice, BuffersCountTheirSizeAndOnlyVertexBuffersHaveMemory) {
    NullConsoleDevice device;
    std::unique_ptr<IVertexBuffer> small(device.createVertexBuffer({nullptr, 72, 5}));
    std::unique_ptr<IVertexBuffer> large(device.createVertexBuffer({nullptr, 4096, 14}));
    std::unique_ptr<IIndexBuffer> indices(device.createIndexBuffer({nullptr, 600, 5, 1}));
    // Each kind of buffer has its own counter, which adds up the sizes given in the descriptions.
    EXPECT_EQ(device.getVertexBufferMemory(), 72u + 4096u);
    EXPECT_EQ(device.getIndexBufferMemory(), 600u);

    // Locks only part of the buffer, but the memset below writes all 72 bytes from the returned
    // pointer, so the full buffer size must be available behind it. Both locks are held at once.
    u8* smallMemory = static_cast<u8*>(small->lock(16, 8, LockNormal));
    u8* largeMemory = static_cast<u8*>(large->lock(0, 4096, LockDiscard));
    ASSERT_NE(smallMemory, nullptr);
    ASSERT_NE(largeMemory, nullptr);
    std::memset(smallMemory, 1, 72);
    std::memset(largeMemory, 2, 4096);
    small->unlock();
    large->unlock();

    // Index buffers count their size but have no memory, so a lock yields null. The locked state
    // is tracked all the same, so null here doesn't mean that the lock was refused.
    EXPECT_EQ(indices->lock(0, 600, LockNormal), nullptr);
    EXPECT_TRUE(indices->isLocked());
    indices->unlock();
    EXPECT_FALSE(indices->isLocked());
    EXPECT_EQ(indices->getSize(), 600u);

    // Destroying one vertex buffer takes off its 4096 bytes and leaves the 72 of the other, so the
    // counter follows the live buffers.
    large.reset();
    indices.reset();
    EXPECT_EQ(device.getVertexBufferMemory(), 72u);
    EXPECT_EQ(device.getIndexBufferMemory(), 0u);
}

TEST(NullConsoleDevice, VertexDeclarationSizesAndTextureCoordinateSets) {
    // Each element pairs a slot with its type and stream. Sizes are listed by stream, and
    // texCoordSets is the number of sets in use from set 0 up to the first gap.
    struct Case {
        const char* name;
        std::vector<std::pair<u32, VertexElement>> elements;
        u32 streamCount;
        std::vector<u32> sizes; // by stream
        u32 texCoordSets;
    };
    // Float elements take 4 bytes per component; Short2 and Color take 4 in total. The font vertex
    // is 4+4+4 = 12, the one with the gap is 12+8+8 = 28, and stream 1 of the last case is
    // 12+16+12 = 40.
    const Case cases[] = {
        {"console quad", {{VertexSlotPosition, {VertexElementFloat3, 0}}}, 1, {12}, 0},
        {"texture font vertex",
         {{VertexSlotPosition, {VertexElementShort2, 0}},
          {VertexSlotColor, {VertexElementColor, 0}},
          {VertexSlotTexCoord0, {VertexElementShort2, 0}}},
         1,
         {12},
         1},
        // Set 2 follows a missing set 1: it is no set in use, but its bytes are in the vertex.
        {"set 2 after a missing set 1",
         {{VertexSlotPosition, {VertexElementFloat3, 0}},
          {VertexSlotTexCoord0, {VertexElementFloat2, 0}},
          {VertexSlotTexCoord0 + 2, {VertexElementFloat2, 0}}},
         1,
         {28},
         1},
        {"two streams",
         {{VertexSlotPosition, {VertexElementFloat3, 0}},
          {VertexSlotNormal, {VertexElementFloat3, 1}},
          {VertexSlotTangent, {VertexElementFloat4, 1}},
          {VertexSlotBinormal, {VertexElementFloat3, 1}}},
         2,
         {12, 40},
         0},
    };
    NullConsoleDevice device;
    for (const Case& c : cases) {
        VertexDeclarationDesc desc;
        desc.streamCount = c.streamCount;
        for (const auto& [slot, element] : c.elements)
            desc.elements[slot] = element;
        std::unique_ptr<IVertexDeclaration> declaration(device.createVertexDeclaration(desc));
        ASSERT_NE(declaration, nullptr) << c.name;
        EXPECT_EQ(declaration->getStreamCount(), c.streamCount) << c.name;
        for (u32 stream = 0; stream < c.sizes.size(); ++stream)
            EXPECT_EQ(declaration->getVertexSizeInBytes(stream), c.sizes[stream]) << c.name;
        // The stream count is itself the first index out of range, and asking for it gives 0
        // instead of reading past the sizes.
        EXPECT_EQ(declaration->getVertexSizeInBytes(c.streamCount), 0u) << c.name;
        // The set count is not reached through the interface, hence the cast. It is unchecked and
        // relies on the device creating this concrete type.
        EXPECT_EQ(static_cast<NullVertexDeclaration&>(*declaration).getTexCoordSetCount(),
                  c.texCoordSets)
            << c.name;
    }
}

TEST(NullConsoleDevice, InvalidVertexDeclarationIsRefusedWithAnError) {
    NullConsoleDevice device;
    RecordingLogSink log;
    VertexDeclarationDesc desc;
    // 40 stands for a type the declaration can't accept; the cast is needed to get it past the
    // enum.
    desc.elements[VertexSlotColor] = {static_cast<VertexElementType>(40), 0};
    // Keeps the echoed error out of the test's own output. The captured text is dropped, as the
    // recording sink gets the same message.
    CaptureStdout();
    EXPECT_EQ(device.createVertexDeclaration(desc), nullptr);
    GetCapturedStdout();
    // Searching backwards from position 0 can only match at the start, so this checks that the log
    // begins with "Error: " and leaves the rest of the wording free.
    EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u);
}
