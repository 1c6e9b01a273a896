// The recording device keeps what reaches it, so that tests of drawing code can check it
// byte for byte.
#include "support/RecordingRenderDevice.h"
#include "support/RecordingIndexBuffer.h"
#include "support/RecordingRenderTexture.h"
#include "support/RecordingRenderWindow.h"
#include "support/RecordingShaderObject.h"
#include "support/RecordingTexture.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"

#include "base/3d/IRenderWindowEventListener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Gives each test a fresh device with one 4 x 2 window, and checks afterwards that the device has
// no object left. Objects made in a test are held by local smart pointers, which are gone by the
// time TearDown runs; one kept longer would fail the count.
class RecordingRenderDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        // The device comes up before anything is created on it. This call also opens the call
        // list, which the draw test relies on when it expects "init" in front.
        device.init(true);
        RenderWindowDesc desc;
        desc.width = 4;
        desc.height = 2;
        desc.caption = "game";
        // The device hands out the plain window interface; the cast gives the tests the recording
        // fields, such as the queued events and the captions. The fixture owns the window from
        // here on.
        window.reset(static_cast<RecordingRenderWindow*>(device.createRenderWindow(desc)));
    }
    void TearDown() override {
        // The window goes while the device still exists, and before the count is read.
        window.reset();
        EXPECT_EQ(device.liveObjects, 0u);
    }

    // Declared ahead of the window, so that the device is destroyed after it: members go in
    // reverse order.
    RecordingRenderDevice device;
    std::unique_ptr<RecordingRenderWindow> window;
};

// Counts up from the first value, so that a byte's value tells its position and a misplaced copy
// shows. The counts used here stay below 256, so no value repeats.
std::vector<u8> sequence(u32 count, u8 first) {
    std::vector<u8> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

} // namespace

TEST_F(RecordingRenderDeviceTest, BuffersKeepTheirBytes) {
    const std::vector<u8> initial = sequence(32, 1);
    // The description gives the initial bytes, the size and the usage; the usage value 5 is
    // expected back unchanged.
    std::unique_ptr<IVertexBuffer> vertices(device.createVertexBuffer({initial.data(), 32, 5}));
    auto& recorded = static_cast<RecordingVertexBuffer&>(*vertices);
    EXPECT_EQ(recorded.storage.bytes, initial);
    EXPECT_EQ(recorded.storage.usage, 5u);

    // Offset 8 and length 4: the pointer returned is already at the offset, so the fill below
    // starts at its first byte.
    u8* memory = static_cast<u8*>(vertices->lock(8, 4, LockNoOverwrite));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0xEE, 4);
    vertices->unlock();
    std::vector<u8> expected = initial;
    std::fill(expected.begin() + 8, expected.begin() + 12, 0xEE);
    // Comparing the whole buffer shows that bytes 8 to 11 changed and that the 28 others did not.
    EXPECT_EQ(recorded.storage.bytes, expected);
    EXPECT_EQ(recorded.storage.lastLockOption, LockNoOverwrite);

    // Without initial data the buffer still has its full size and starts as zeros. The last value
    // is the index format.
    std::unique_ptr<IIndexBuffer> indices(device.createIndexBuffer({nullptr, 12, 5, 1}));
    auto& recordedIndices = static_cast<RecordingIndexBuffer&>(*indices);
    EXPECT_EQ(recordedIndices.storage.bytes, std::vector<u8>(12, 0));
    EXPECT_EQ(recordedIndices.indexFormat, 1u);
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(RecordingRenderDeviceTest, BufferMisuseIsRefusedAndListed) {
    std::unique_ptr<IVertexBuffer> buffer(device.createVertexBuffer({nullptr, 16, 5}));
    // Offset 12 plus length 8 reaches 20 in a buffer of 16 bytes. The lock is refused, so the
    // buffer is still free for the next one, which ends exactly at 16 and succeeds.
    EXPECT_EQ(buffer->lock(12, 8, LockNormal), nullptr); // past the end
    EXPECT_NE(buffer->lock(12, 4, LockNormal), nullptr);
    EXPECT_EQ(buffer->lock(0, 4, LockNormal), nullptr); // locked twice
    // The first unlock belongs to the lock that succeeded; the second has nothing to release and
    // is the third entry, after the range that was too long and the double lock.
    buffer->unlock();
    buffer->unlock();
    EXPECT_EQ(device.violations.size(), 3u);
}

TEST_F(RecordingRenderDeviceTest, ShaderParametersLandInTheirRegisters) {
    const f32 colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    device.setShaderParameter(true, 7, colour);
    const f32 bones[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The last argument counts registers of four floats, not floats: 1 to 4 go to register 20 and
    // 5 to 8 to register 21.
    device.setShaderParameterArray(false, 20, bones, 2);
    Matrix4 matrix;
    // The values equal their position in memory, so row r is r, r + 4, r + 8, r + 12. The
    // transposition on the way into the registers can then be read from the numbers: register 3
    // holds 3, 7, 11, 15.
    std::iota(matrix.m, matrix.m + 16, 0.0f); // column-major: element 4c + r
    device.setShaderMatrixParameter(false, 0, matrix);

    EXPECT_EQ(device.getRegister(true, 7), (std::array<f32, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
    // Fragment and vertex registers are separate sets: writing fragment register 7 leaves vertex
    // register 7 at zero.
    EXPECT_EQ(device.getRegister(false, 7), (std::array<f32, 4>{}));
    EXPECT_EQ(device.getRegister(false, 21), (std::array<f32, 4>{5, 6, 7, 8}));
    // The matrix goes in as rows, row 0 in the first register.
    EXPECT_EQ(device.getRegister(false, 0), (std::array<f32, 4>{0, 4, 8, 12}));
    EXPECT_EQ(device.getRegister(false, 3), (std::array<f32, 4>{3, 7, 11, 15}));
    // One entry for each register written: one for the colour, two for the array and four for the
    // matrix. Entry 2 is therefore the second array register, 21.
    ASSERT_EQ(device.parameterWrites.size(), 7u);
    EXPECT_TRUE(device.parameterWrites[0].fragment);
    EXPECT_EQ(device.parameterWrites[2].index, 21u);

    // The maximum is a count, so as an index it is the first one past the end. The write is listed
    // as a violation and leaves no record among the writes.
    device.setShaderParameter(true, device.getMaxFragmentShaderConstants(), colour);
    EXPECT_EQ(device.violations.size(), 1u);
    EXPECT_EQ(device.parameterWrites.size(), 7u);
}

TEST_F(RecordingRenderDeviceTest, DrawsKeepTheStateTheyWereMadeIn) {
    VertexDeclarationDesc declarationDesc;
    // Drawing needs a declaration; this one has only a position of three floats. At 12 bytes a
    // vertex, the 72-byte buffer below holds six.
    declarationDesc.elements[VertexSlotPosition].type = VertexElementFloat3;
    std::unique_ptr<IVertexDeclaration> declaration(
        device.createVertexDeclaration(declarationDesc));
    std::unique_ptr<IVertexBuffer> vertices(device.createVertexBuffer({nullptr, 72, 5}));

    // A draw without a declaration is dropped. It is not counted as misuse either: the violation
    // list is still empty at the end of the test.
    device.drawIndexedPrimitive(6, 0, PrimitiveTriangleList, 0, 0); // no declaration yet
    EXPECT_TRUE(device.draws.empty());

    const f32 clearColor[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    device.beginRenderWindow(0, 0, 4, 2, ClearColor | ClearDepth, clearColor, 1.0f, false);
    device.enableDepthTest();
    device.setDepthFunc(CompareLess);
    device.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device.setCullMode(CullBack);
    // The last argument chooses lines over polygons, so only the line bias may be on in the
    // recorded state.
    device.enableDepthBias(1.5f, 2.0f, true);
    device.setVertexBuffer(vertices.get());
    device.setIndexBuffer(nullptr);
    device.setVertexDeclaration(declaration.get());
    device.drawIndexedPrimitive(6, 0, PrimitiveTriangleList, 0, 0);
    // These changes come after the draw on purpose. The record must still show the blending, the
    // declaration and the target from the moment of drawing, while the live state moves on; a
    // record that merely pointed at the live state would fail below.
    device.setBlendFunc(BlendOne, BlendZero);
    device.unsetVertexDeclaration();
    device.endRenderWindow();

    ASSERT_EQ(device.draws.size(), 1u);
    const RecordedDraw& draw = device.draws[0];
    EXPECT_EQ(draw.count, 6u);
    EXPECT_EQ(draw.state.target, window.get());
    EXPECT_TRUE(draw.state.depthTest);
    EXPECT_EQ(draw.state.depthFunc, CompareLess);
    EXPECT_EQ(draw.state.blendSource, BlendSrcAlpha);
    EXPECT_EQ(draw.state.blendDestination, BlendInvSrcAlpha);
    EXPECT_EQ(draw.state.cullMode, CullBack);
    EXPECT_TRUE(draw.state.lineDepthBias.enabled);
    EXPECT_FALSE(draw.state.polygonDepthBias.enabled);
    // Exactly one stream: the buffer that was set, with no empty slots behind it.
    EXPECT_EQ(draw.state.streams, std::vector<IVertexBuffer*>{vertices.get()});
    EXPECT_EQ(draw.state.declaration, declaration.get());
    EXPECT_EQ(device.state.blendSource, BlendOne);
    EXPECT_EQ(device.state.target, nullptr);

    ASSERT_EQ(device.clears.size(), 1u);
    // ClearColor and ClearDepth together make 3. The clear is recorded by beginning the window,
    // without a call of its own.
    EXPECT_EQ(device.clears[0].flags, 3u);
    EXPECT_EQ(device.clears[0].color, (std::array<f32, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(device.calls.front(), "init");
    EXPECT_EQ(device.calls.back(), "endRenderWindow");
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(RecordingRenderDeviceTest, UserDrawsCopyTheCallersVertices) {
    // Interleaved position (3 floats) and colour (4 floats): both strides are 28 bytes.
    const f32 vertices[14] = {1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f, 4, 5, 6, 0.5f, 0.6f, 0.7f, 0.8f};
    // The count is in lines, so one line reads two vertices. The colours start three floats into
    // the same array, and the stride of 28 steps over the positions between them.
    device.drawUserLines(vertices, 28, vertices + 3, 28, 1, 2.0f);
    // Here the count is in points. Without a colour pointer the record keeps an empty list and
    // makes up no default colours.
    device.drawUserPoints(vertices, 28, nullptr, 0, 2, 3.0f);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].kind, RecordedDrawKind::UserLines);
    // The interleaved input is kept as two tight lists, six floats of position and eight of
    // colour, with the strides gone.
    EXPECT_EQ(device.draws[0].positions, (std::vector<f32>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(device.draws[0].colors,
              (std::vector<f32>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_EQ(device.draws[0].lineWidthOrPointSize, 2.0f);
    EXPECT_EQ(device.draws[1].type, PrimitivePointList);
    EXPECT_TRUE(device.draws[1].colors.empty());
}

// A device that forgets after every frame reuses the storage of the forgotten draws: a new
// draw must keep nothing of the one whose storage it takes.
TEST_F(RecordingRenderDeviceTest, ForgottenRecordsLeaveNothingInTheNextFrame) {
    const f32 vertices[14] = {1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f, 4, 5, 6, 0.5f, 0.6f, 0.7f, 0.8f};
    const f32 value[4] = {1, 2, 3, 4};
    device.setCullMode(CullBack);
    device.drawUserLines(vertices, 28, vertices + 3, 28, 1, 2.0f);
    device.drawUserPoints(vertices, 28, nullptr, 0, 2, 3.0f);
    device.setShaderParameter(false, 3, value);
    // Forgets the lists of calls, draws and parameter writes, but not the device state: the
    // register set just before keeps its value.
    device.forgetRecords();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(device.draws.empty());
    EXPECT_TRUE(device.parameterWrites.empty());
    EXPECT_EQ(device.getRegister(false, 3), (std::array<f32, 4>{1, 2, 3, 4})); // state stays

    device.setCullMode(CullFront);
    // Starts at the second vertex, so the only position is 4, 5, 6. The first draw before the
    // forgetting was a line with colours and a width of 2; this one has neither, so its colours
    // must be empty and its width 0.
    device.drawUserPrimitives(vertices + 7, 28, nullptr, 0, PrimitiveTriangleList, 1);
    // The opposite case: the second draw before was made of points without colours, and now eight
    // colour floats and a width of 5 are expected.
    device.drawUserLines(vertices, 28, vertices + 3, 28, 1, 5.0f);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].kind, RecordedDrawKind::UserPrimitives);
    EXPECT_EQ(device.draws[0].count, 1u);
    EXPECT_EQ(device.draws[0].positions, (std::vector<f32>{4, 5, 6}));
    EXPECT_TRUE(device.draws[0].colors.empty());
    EXPECT_EQ(device.draws[0].lineWidthOrPointSize, 0.0f);
    EXPECT_EQ(device.draws[0].state.cullMode, CullFront);
    EXPECT_EQ(device.draws[1].positions, (std::vector<f32>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(device.draws[1].colors.size(), 8u);
    EXPECT_EQ(device.draws[1].lineWidthOrPointSize, 5.0f);
    // Only the calls made since the records were forgotten, in order; the earlier setCullMode is
    // not among them.
    EXPECT_EQ(device.calls, (std::vector<std::string_view>{"setCullMode", "drawUserPrimitives",
                                                           "drawUserLines"}));
}

TEST_F(RecordingRenderDeviceTest, TexturesKeepTheirTexelsByFaceAndLevel) {
    // A 4 x 2 RGBA chain: level 0 (32 bytes), level 1 2 x 1 (8), level 2 1 x 1 (4).
    const std::vector<u8> chain = sequence(44, 0);
    TextureObjectDesc desc;
    desc.data = chain.data();
    desc.hasMipmaps = true;
    // Counts the levels below the base, so 2 means three levels in all: 32 + 8 + 4 = 44 bytes, the
    // length of the chain.
    desc.mipmapCount = 2;
    desc.width = 4;
    desc.height = 2;
    desc.format = PF_BYTE_RGBA32;
    std::unique_ptr<ITextureObject> texture(device.createTexture(desc));
    auto& recorded = static_cast<RecordingTexture&>(*texture);
    EXPECT_EQ(recorded.texels, chain);
    EXPECT_EQ(device.getTextureMemory(), 44u);

    LockedBox box;
    // Asks for two texels from x = 1 in a level only two wide. The box is cut to the one that is
    // left, and this is not a violation. The row pitch is that of the whole level, 2 * 4 = 8
    // bytes, and not of the box.
    u8* texel = static_cast<u8*>(texture->lock(0, 1, 1, 0, 2, 1, 0, 1, LockNormal, &box));
    ASSERT_NE(texel, nullptr);
    EXPECT_EQ(texel, recorded.texels.data() + 32 + 4); // level 1, texel (1, 0)
    EXPECT_EQ(box.width, 1u);
    EXPECT_EQ(box.rowPitch, 8u);
    EXPECT_EQ(box.slicePitch, 0u);
    texture->unlock(&box);
    // The levels are 0, 1 and 2. The refused lock is the only violation this test expects.
    EXPECT_EQ(texture->lock(0, 3, 0, 0, 1, 1, 0, 1, LockNormal, &box), nullptr); // no level 3

    // The size is that of level 0 alone, 4 * 2 * 4 = 32 bytes, and not of the chain.
    std::vector<u8> bgra(texture->getImageDataSize(PF_BYTE_BGRA32));
    ASSERT_EQ(bgra.size(), 32u);
    ASSERT_TRUE(texture->readImageData(bgra.data(), 0, PF_BYTE_BGRA32));
    // The first texel is stored as 0, 1, 2, 3 in RGBA and read as 2, 1, 0, 3: the reading
    // converts, while the stored texels keep their own format.
    EXPECT_EQ((std::vector<u8>(bgra.begin(), bgra.begin() + 4)), (std::vector<u8>{2, 1, 0, 3}));
    EXPECT_EQ(device.violations.size(), 1u);
}

TEST_F(RecordingRenderDeviceTest, CubeFacesWithoutAChainKeepLevelZeroOfEachFace) {
    const std::vector<u8> faces = sequence(6 * 16, 0); // six 4 x 4 L8 faces
    TextureObjectDesc desc;
    desc.data = faces.data();
    desc.mipmapCount = 1;
    desc.width = 4;
    desc.height = 4;
    desc.type = TextureTypeCube;
    desc.format = PF_L8;
    std::unique_ptr<ITextureObject> texture(device.createTexture(desc));
    auto& recorded = static_cast<RecordingTexture&>(*texture);
    // Although the data holds only level 0, room is kept for the one level below it as well: 16
    // texels and 2 * 2 more for each face, 120 bytes in all.
    ASSERT_EQ(recorded.texels.size(), 6u * (16 + 4));
    for (u32 face = 0; face < 6; ++face) {
        // The faces lie 16 bytes apart in the source, but the storage also has level 1 to place,
        // so the position has to come from getLevelOffset. Reading on as if there were a chain
        // would give every face after the first the wrong bytes.
        const u8* level0 = recorded.texels.data() + recorded.getLevelOffset(face, 0);
        EXPECT_EQ(std::vector<u8>(level0, level0 + 16),
                  std::vector<u8>(faces.begin() + face * 16, faces.begin() + face * 16 + 16))
            << face;
    }
}

TEST_F(RecordingRenderDeviceTest, ShadersKeepSourcesAndBytes) {
    // Set before compiling: these pairs of name and register are what the shader object reports
    // further down.
    device.shaderParameters = {{"modelViewProj", 0}, {"diffuseTex", 2}};
    ShaderProgramDesc desc;
    desc.source = "float4 main_fp() : COLOR { return 1; }";
    std::strcpy(desc.entryPoint, "main_fp");
    desc.isFragment = 1;
    CompiledProgram program;
    ASSERT_TRUE(device.compileShaderProgram(desc, program));
    ASSERT_EQ(device.compiles.size(), 1u);
    EXPECT_EQ(device.compiles[0].source, desc.source);
    EXPECT_EQ(device.compiles[0].entryPoint, "main_fp");
    EXPECT_TRUE(device.compiles[0].fragment);

    std::unique_ptr<IShaderObject> shader(device.createShaderObject(program));
    const auto& recorded = static_cast<RecordingShaderObject&>(*shader);
    EXPECT_EQ(recorded.bytes,
              std::vector<u8>(program.data.get(), program.data.get() + program.size));
    EXPECT_EQ(shader->getParameterCount(), 2u);
    EXPECT_STREQ(shader->getParameterName(1), "diffuseTex");
    // The argument is the position in the list, the result the register: entry 1 sits in register
    // 2.
    EXPECT_EQ(shader->getParameterIndex(1), 2u);

    // Makes the next compile fail with this error. The program still holds the bytes of the
    // successful compile, and the failure has to clear them, or a shader could be made from old
    // code.
    device.failCompileWith = RenderErrorShaderCompile;
    EXPECT_FALSE(device.compileShaderProgram(desc, program));
    EXPECT_EQ(program.data, nullptr);
    EXPECT_EQ(device.getLastError(), RenderErrorShaderCompile);
    // An emptied program gives no shader object, so a caller that missed the failed compile gets
    // null here.
    EXPECT_EQ(device.createShaderObject(program), nullptr);
}

TEST_F(RecordingRenderDeviceTest, WindowDeliversQueuedEventsAndKeepsCaptions) {
    struct Listener : IRenderWindowEventListener {
        void onActiveStateChanged(bool active) override {
            events.push_back(active ? "active" : "inactive");
        }
        void onCloseRequested() override { events.push_back("close"); }
        std::vector<std::string> events;
    } listener;

    RenderWindowDesc again;
    // A second request returns the existing window, whatever its description says. The fixture
    // already owns that pointer, so it must not go into another smart pointer.
    EXPECT_EQ(device.createRenderWindow(again), window.get()); // one window
    window->addEventListener(&listener);
    window->pendingEvents = {RecordingRenderWindow::Event::Deactivated,
                             RecordingRenderWindow::Event::Activated,
                             RecordingRenderWindow::Event::CloseRequested};
    window->processEvents();
    // The second round finds the queue empty. If events stayed queued, the listener would have six
    // entries instead of three.
    window->processEvents();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"inactive", "active", "close"}));

    window->setCaption("Harrowfield");
    window->swapBuffers();
    // Only captions set later are listed; the "game" given at creation is not among them.
    EXPECT_EQ(window->captions, std::vector<std::string>{"Harrowfield"});
    EXPECT_EQ(window->swapCount, 1u);
    // 4 * 2 pixels at three bytes each.
    EXPECT_EQ(window->getReadbackSize(), 24u);
    // The test supplies the picture itself, and readPixels has to hand back exactly these bytes.
    window->pixels = sequence(24, 9);
    std::vector<u8> read(24);
    EXPECT_TRUE(window->readPixels(read.data(), &device));
    EXPECT_EQ(read, window->pixels);
}

TEST_F(RecordingRenderDeviceTest, RenderTexturesNeedAColourTexture) {
    // An empty description has no colour texture, so nothing is created and the reason is left as
    // the last error.
    EXPECT_EQ(device.createRenderTexture(RenderTextureDesc{}), nullptr);
    EXPECT_EQ(device.getLastError(), RenderErrorNoColorTexture);

    TextureObjectDesc textureDesc;
    textureDesc.width = 64;
    textureDesc.height = 32;
    textureDesc.usage = UsageRenderTarget;
    std::unique_ptr<ITextureObject> colour(device.createTexture(textureDesc));
    RenderTextureDesc desc;
    desc.colorTexture = colour.get();
    // Declared after the texture it refers to, so it is destroyed first. Its size is not given
    // anywhere in its description; it comes from the texture.
    std::unique_ptr<IRenderTexture> target(device.createRenderTexture(desc));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getWidth(), 64u);
    EXPECT_EQ(target->getHeight(), 32u);
    // Valid attachment indices end one below the maximum, so this attempt is turned down.
    EXPECT_FALSE(target->attach(device.getMaxRenderTargets(), colour.get(), 0, 0));

    // No clear flags and no colour are given, yet the call still leaves a clear record, whose
    // colour is opaque black: 0, 0, 0, 1.
    device.beginRenderTexture(target.get(), 0, 0, 64, 32, 0, nullptr, 1.0f, false);
    device.setViewport(1, 2, 3, 4);
    EXPECT_EQ(device.state.viewport, (std::array<i32, 4>{1, 2, 3, 4}));
    device.endRenderTexture();
    device.setViewport(9, 9, 9, 9); // no target: nothing happens
    EXPECT_EQ(device.state.viewport, (std::array<i32, 4>{1, 2, 3, 4}));
    EXPECT_EQ(device.clears.back().color, (std::array<f32, 4>{0, 0, 0, 1}));
}
