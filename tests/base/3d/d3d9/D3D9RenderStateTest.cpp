// Render states, render targets and draws of the Direct3D 9 device: the values that reach
// the fake, and the cache that is applied again after a device reset.

#include "D3D9Fixture.h"

#include <algorithm>
#include <cstring>

namespace {

// Direct3D passes float render states as the bits of a 32-bit word. Copying the bytes reads them
// back without a numeric conversion: 0x3F800000 becomes 1.0f.
f32 asFloat(u32 bits) {
    f32 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

TEST_F(D3D9Test, CompareFunctionsMapToDirect3DAndNeverStaysNever) {
    ASSERT_TRUE(start());
    // Indexed by the CompareFunction value. The ninth entry belongs to code 8, which lies past the
    // valid functions and must fall back to ALWAYS with a log line.
    const D3DCMPFUNC expected[] = {D3DCMP_NEVER,    D3DCMP_ALWAYS,   D3DCMP_LESS,
                                   D3DCMP_LESSEQUAL, D3DCMP_EQUAL,   D3DCMP_NOTEQUAL,
                                   D3DCMP_GREATEREQUAL, D3DCMP_GREATER, D3DCMP_ALWAYS};
    for (u32 code = 0; code < 9; ++code) {
        device->setDepthFunc(static_cast<CompareFunction>(code));
        EXPECT_EQ(fake().renderState(D3DRS_ZFUNC), u32{expected[code]}) << code;
    }
    EXPECT_NE(log.joined().find("Invalid depthFunc"), std::string::npos);
}

TEST_F(D3D9Test, AlphaTestSetsFunctionReferenceAndSwitch) {
    ASSERT_TRUE(start());
    // A test that always passes is switched off, yet the reference value is still sent.
    device->setAlphaTest(CompareAlways, 0.5f);
    EXPECT_EQ(fake().renderState(D3DRS_ALPHATESTENABLE), 0u);
    // 0.5 * 255 = 127.5 is cut to 127, not rounded up.
    EXPECT_EQ(fake().renderState(D3DRS_ALPHAREF), 127u);
    device->setAlphaTest(CompareGreaterEqual, 0.5f);
    EXPECT_EQ(fake().renderState(D3DRS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(fake().renderState(D3DRS_ALPHAFUNC), u32{D3DCMP_GREATEREQUAL});
}

TEST_F(D3D9Test, ColourMaskBlendAndFillModes) {
    ASSERT_TRUE(start());
    // The mask has one bit per channel, red 1, green 2, blue 4 and alpha 8, so red and blue give 1
    // + 4 = 5.
    device->setColorWriteMask(true, false, true, false);
    EXPECT_EQ(fake().renderState(D3DRS_COLORWRITEENABLE), 5u);
    // Removes the value set during start, so that a later write to this state can be told from
    // none at all.
    fake().renderStates.erase(D3DRS_SRCBLEND);
    // One and zero simply replace the target's colour, so blending is turned off and the factors
    // are not sent.
    device->setBlendFunc(BlendOne, BlendZero);
    EXPECT_EQ(fake().renderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(fake().renderState(D3DRS_SRCBLEND), RecordingD3D9::Unset);
    device->setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    EXPECT_EQ(fake().renderState(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(fake().renderState(D3DRS_SRCBLEND), u32{D3DBLEND_SRCALPHA});
    EXPECT_EQ(fake().renderState(D3DRS_DESTBLEND), u32{D3DBLEND_INVSRCALPHA});
    device->setFillMode(FillWireframe);
    EXPECT_EQ(fake().renderState(D3DRS_FILLMODE), u32{D3DFILL_WIREFRAME});
    // An unknown fill mode falls back to solid and is logged, so the wireframe mode set before
    // does not stay in force.
    device->setFillMode(static_cast<FillMode>(9));
    EXPECT_EQ(fake().renderState(D3DRS_FILLMODE), u32{D3DFILL_SOLID});
    EXPECT_NE(log.joined().find("Invalid fill type"), std::string::npos);
}

TEST_F(D3D9Test, ScissorClipPlanesAndDepthBias) {
    ASSERT_TRUE(start());
    // The arguments are x, y, width and height, while Direct3D wants edges: right is 10 + 30 = 40
    // and bottom is 20 + 40 = 60.
    device->enableScissorTest(10, 20, 30, 40);
    EXPECT_EQ(fake().renderState(D3DRS_SCISSORTESTENABLE), 1u);
    EXPECT_EQ(fake().scissor.right, 40);
    EXPECT_EQ(fake().scissor.bottom, 60);
    device->enableClipPlane(0);
    device->enableClipPlane(2);
    device->disableClipPlane(0);
    // Each plane owns one bit. Planes 0 and 2 give 1 + 4 = 5, and disabling plane 0 must leave the
    // bit of plane 2, which is 4.
    EXPECT_EQ(fake().renderState(D3DRS_CLIPPLANEENABLE), 4u);
    device->setClipPlane(2, Plane{0.0f, 1.0f, 0.0f, -2.0f});
    EXPECT_FLOAT_EQ(fake().clipPlanes[2][3], -2.0f);
    device->enableDepthBias(16777215.0f, 3.0f, false);
    // Both bias states hold the bits of a float, so they go through asFloat before they are
    // compared.
    EXPECT_FLOAT_EQ(asFloat(fake().renderState(D3DRS_SLOPESCALEDEPTHBIAS)), 1.0f);
    EXPECT_FLOAT_EQ(asFloat(fake().renderState(D3DRS_DEPTHBIAS)), 3.0f);
    device->disableDepthBias(false);
    EXPECT_FLOAT_EQ(asFloat(fake().renderState(D3DRS_DEPTHBIAS)), 0.0f);
}

// The same cull mode needs opposite windings in a render texture and in the window: CullBack is
// CCW in the first and CW in the second. The device therefore stores the mode and turns it into a
// winding once the target is known.
TEST_F(D3D9Test, CullModeDependsOnTheCurrentTarget) {
    ASSERT_TRUE(start());
    TextureObjectDesc colorDesc;
    colorDesc.width = colorDesc.height = 64;
    colorDesc.usage = UsageRenderTarget;
    std::unique_ptr<ITextureObject> color(device->createTexture(colorDesc));
    RenderTextureDesc desc;
    desc.width = desc.height = 64;
    desc.colorTexture = color.get();
    std::unique_ptr<IRenderTexture> target(device->createRenderTexture(desc));
    ASSERT_NE(target, nullptr);

    // Forgets the value from start, so the check below can show that nothing was written.
    fake().renderStates.erase(D3DRS_CULLMODE);
    device->setCullMode(CullBack); // no target: only stored
    EXPECT_EQ(fake().renderState(D3DRS_CULLMODE), RecordingD3D9::Unset);
    device->beginRenderTexture(target.get(), 0, 0, 64, 64, 0, nullptr, 1.0f, false);
    // Starting the target applies the stored mode; no further setCullMode is needed.
    EXPECT_EQ(fake().renderState(D3DRS_CULLMODE), u32{D3DCULL_CCW});
    device->setCullMode(CullFront);
    EXPECT_EQ(fake().renderState(D3DRS_CULLMODE), u32{D3DCULL_CW});
    device->endRenderTexture();
    // After endRenderTexture no target is current, so the mode is only stored again and reaches
    // Direct3D when the window begins.
    device->setCullMode(CullBack);
    device->beginRenderWindow(0, 0, 320, 240, 0, nullptr, 1.0f, false);
    EXPECT_EQ(fake().renderState(D3DRS_CULLMODE), u32{D3DCULL_CW});
    device->setCullMode(CullNone);
    EXPECT_EQ(fake().renderState(D3DRS_CULLMODE), u32{D3DCULL_NONE});
    device->endRenderWindow();
    // The render texture uses the colour texture, so it is destroyed first.
    target.reset();
    color.reset();
}

TEST_F(D3D9Test, ClearWithoutColourClearsToZeroOverTheWholeTarget) {
    ASSERT_TRUE(start(d3d9test::windowedDesc(320, 240)));
    // Drops the calls made by start, so the list below holds only those of beginRenderWindow.
    clearCalls();
    device->beginRenderWindow(10, 10, 100, 100, 3, nullptr, 0.25f, false);
    // Clear only affects the viewport, so the viewport is widened to the full 320 by 240 for the
    // clear and then set back to the requested area. The second call is compared with itself, so
    // only its place in the sequence counts. State 22 is the cull mode, applied last because it
    // depends on the target.
    EXPECT_EQ(hub().calls, (std::vector<std::string>{
                               "SetRenderTarget(0, " +
                                   std::to_string(reinterpret_cast<uintptr_t>(
                                       static_cast<D3D9RenderWindow&>(*window)
                                           .getDefaultColorSurface())) +
                                   ")",
                               hub().calls[1], "SetViewport(10, 10, 100, 100)",
                               "SetViewport(0, 0, 320, 240)", "Clear(3, 0, 0.250000, 0)",
                               "SetViewport(10, 10, 100, 100)", "SetRenderState(22, 2)"}));
    const f32 color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    device->beginRenderWindow(0, 0, 320, 240, 1, color, 1.0f, true);
    // Packed as alpha, red, green, blue with 8 bits each: 0.5 * 255 is cut to 127, or 7F, which
    // gives FF FF 7F 00.
    EXPECT_EQ(fake().clearColors.back(), 0xFFFF7F00u);
    device->endRenderWindow();
}

// The caller passes a number of indices, and Direct3D wants a number of primitives, so the device
// converts it for each primitive type.
TEST_F(D3D9Test, IndexedDrawsCountPrimitivesByType) {
    ASSERT_TRUE(start());
    VertexDeclarationDesc declDesc;
    declDesc.elements[VertexSlotPosition] = {VertexElementFloat3, 0};
    std::unique_ptr<IVertexDeclaration> declaration(device->createVertexDeclaration(declDesc));
    VertexBufferDesc vbDesc;
    vbDesc.size = 12 * 10;
    std::unique_ptr<IVertexBuffer> vertices(device->createVertexBuffer(vbDesc));
    IndexBufferDesc ibDesc;
    ibDesc.size = 12;
    std::unique_ptr<IIndexBuffer> indices(device->createIndexBuffer(ibDesc));
    device->setVertexBuffer(vertices.get());
    device->setVertexDeclaration(declaration.get());
    device->setIndexBuffer(indices.get());
    // The stride comes from the declaration, not from the buffer: one Float3 takes 12 bytes.
    EXPECT_EQ(fake().streams[0].stride, 12u);

    device->drawIndexedPrimitive(6, 0, PrimitiveTriangleList, 0, 0);
    device->drawIndexedPrimitive(6, 0, PrimitiveTriangleStrip, 0, 4);
    ASSERT_EQ(fake().draws.size(), 2u);
    // A list uses three indices for each triangle, 6 / 3 = 2.
    EXPECT_EQ(fake().draws[0].primitiveCount, 2u);
    // 120 bytes at a stride of 12 hold 10 vertices.
    EXPECT_EQ(fake().draws[0].vertexCount, 10u); // the largest stream's whole vertices
    // In a strip each index after the first two adds a triangle, 6 - 2 = 4.
    EXPECT_EQ(fake().draws[1].primitiveCount, 4u);
    EXPECT_EQ(fake().draws[1].type, D3DPT_TRIANGLESTRIP);

    // Without an index buffer the same call becomes a plain draw: the second argument is then the
    // first vertex, and four vertices make two lines.
    device->setIndexBuffer(nullptr);
    device->drawIndexedPrimitive(4, 3, PrimitiveLineList, 0, 0);
    EXPECT_FALSE(fake().draws.back().indexed);
    EXPECT_EQ(fake().draws.back().startVertex, 3u);
    EXPECT_EQ(fake().draws.back().primitiveCount, 2u);
    // The device outlives the local objects, so they are unbound before they are destroyed.
    device->unsetVertexDeclaration();
    device->setVertexBuffer(nullptr);
}

// The strides tell the declarations apart: Float3 gives 12 bytes and Float4 gives 16. Setting the
// second while the first is active changes nothing, so callers must unset one before they set the
// next.
TEST_F(D3D9Test, ASecondDeclarationWaitsForTheFirstToBeUnset) {
    ASSERT_TRUE(start());
    VertexDeclarationDesc first, second;
    first.elements[VertexSlotPosition] = {VertexElementFloat3, 0};
    second.elements[VertexSlotPosition] = {VertexElementFloat4, 0};
    std::unique_ptr<IVertexDeclaration> a(device->createVertexDeclaration(first));
    std::unique_ptr<IVertexDeclaration> b(device->createVertexDeclaration(second));
    VertexBufferDesc vbDesc;
    vbDesc.size = 64;
    std::unique_ptr<IVertexBuffer> vertices(device->createVertexBuffer(vbDesc));
    device->setVertexBuffer(vertices.get());
    device->setVertexDeclaration(a.get());
    device->setVertexDeclaration(b.get());
    EXPECT_EQ(fake().streams[0].stride, 12u);
    device->unsetVertexDeclaration();
    device->setVertexDeclaration(b.get());
    EXPECT_EQ(fake().streams[0].stride, 16u);
    device->unsetVertexDeclaration();
    device->setVertexBuffer(nullptr);
    // Setting a null buffer also clears the Direct3D stream, so nothing there refers to the buffer
    // that is about to be destroyed.
    EXPECT_EQ(fake().streams[0].buffer, nullptr);
}

TEST_F(D3D9Test, UserPrimitivesPackColoursAndLeaveNoBufferBound) {
    ASSERT_TRUE(start());
    const f32 positions[6] = {0, 1, 2, 3, 4, 5};
    const f32 colors[8] = {1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f};
    clearCalls();
    device->drawUserLines(positions, 12, colors, 16, 1, 2.0f);
    ASSERT_EQ(fake().draws.size(), 1u);
    EXPECT_EQ(fake().draws[0].type, D3DPT_LINELIST);
    EXPECT_EQ(fake().draws[0].primitiveCount, 1u);
    // Two vertices of 16 bytes make 32: 12 bytes of position and 4 of colour, because the four
    // floats of a colour are packed into one 32-bit value.
    EXPECT_EQ(hub().countCalls("CreateVertexBuffer(32, 8, 0, 0)"), 1u);
    // The buffer exists only for this draw, so the stream must not keep it.
    EXPECT_EQ(fake().streams[0].buffer, nullptr);
    // Colours are optional; null with a stride of 0 is accepted.
    device->drawUserPoints(positions, 12, nullptr, 0, 2, 4.0f);
    EXPECT_EQ(fake().draws.back().primitiveCount, 2u);
    // The size is set back to 1 after the draw, so it does not leak into later ones.
    EXPECT_FLOAT_EQ(fake().renderStateFloat(D3DRS_POINTSIZE), 1.0f);
    EXPECT_EQ(hub().countCalls("SetRenderState(154, 1082130432)"), 1u); // 4.0f while drawing
}

// A reset returns the Direct3D device to its defaults, so the device must send its whole cache
// again. Each state below gets a value that can be recognised afterwards, and the last part checks
// the order of the calls.
TEST_F(D3D9Test, AResetAppliesEveryCachedStateAgainInOrder) {
    ASSERT_TRUE(start());
    TextureObjectDesc texDesc;
    texDesc.width = texDesc.height = 16;
    texDesc.format = PF_BYTE_BGRA32;
    std::unique_ptr<ITextureObject> texture(device->createTexture(texDesc));
    device->enableScissorTest(1, 2, 3, 4);
    device->disableDepthTest();
    device->setDepthFunc(CompareGreater);
    device->setColorWriteMask(true, true, true, false);
    device->setAlphaTest(CompareLess, 1.0f);
    device->enableClipPlane(1);
    device->setTexture(3, texture.get());
    device->setBlendFunc(BlendSrcAlpha, BlendOne);
    device->setFillMode(FillPoint);
    device->setViewport(5, 6, 7, 8);
    loseDevice();
    // The reset and the restore both happen inside this call.
    window->swapBuffers();
    ASSERT_FALSE(D3D9RenderWindow::isDeviceLost());
    // The fake is fetched only after the reset, so the checks read the state that the restore
    // produced.
    const RecordingD3D9Device& after = fake();
    EXPECT_EQ(after.renderState(D3DRS_SCISSORTESTENABLE), 1u);
    EXPECT_EQ(after.scissor.right, 4);
    EXPECT_EQ(after.renderState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(after.renderState(D3DRS_ZFUNC), u32{D3DCMP_GREATER});
    EXPECT_EQ(after.renderState(D3DRS_COLORWRITEENABLE), 7u);
    EXPECT_EQ(after.renderState(D3DRS_ALPHAFUNC), u32{D3DCMP_LESS});
    EXPECT_EQ(after.renderState(D3DRS_ALPHAREF), 255u);
    // Plane 1 is bit 1, which has the value 2.
    EXPECT_EQ(after.renderState(D3DRS_CLIPPLANEENABLE), 2u);
    EXPECT_EQ(after.textures[3], static_cast<D3D9BaseTexture*>(texture.get())->getD3DTexture());
    // Binding the texture again is not enough, because the sampler states are lost in a reset too.
    EXPECT_EQ(after.samplerState(3, D3DSAMP_MINFILTER), u32{D3DTEXF_LINEAR});
    EXPECT_EQ(after.renderState(D3DRS_DESTBLEND), u32{D3DBLEND_ONE});
    EXPECT_EQ(after.renderState(D3DRS_FILLMODE), u32{D3DFILL_POINT});
    EXPECT_EQ(after.viewport.Width, 7u);

    // The order of the restore: scissor first, the index buffer last.
    const std::vector<std::string>& calls = hub().calls;
    // The same lines were already logged when the states were first set, so the search has to
    // start at the reset.
    const auto reset = std::find(calls.begin(), calls.end(), "Reset()");
    ASSERT_NE(reset, calls.end());
    // A line that does not occur after the reset gets the end position, so a comparison fails when
    // the call expected first is missing.
    const auto position = [&](const std::string& line) {
        return std::find(reset, calls.end(), line) - calls.begin();
    };
    // The calls are logged by number: 174 is the scissor switch, 7 the depth test, 23 the depth
    // function, 168 the colour mask, 152 the clip planes and 8 the fill mode. The rectangle holds
    // edges, 1 + 3 = 4 and 2 + 4 = 6.
    EXPECT_LT(position("SetScissorRect(1, 2, 4, 6)"), position("SetRenderState(174, 1)"));
    EXPECT_LT(position("SetScissorRect(1, 2, 4, 6)"), position("SetRenderState(7, 0)"));
    EXPECT_LT(position("SetRenderState(7, 0)"), position("SetRenderState(23, 5)"));
    EXPECT_LT(position("SetRenderState(23, 5)"), position("SetRenderState(168, 7)"));
    EXPECT_LT(position("SetRenderState(152, 2)"), position("SetSamplerState(3, 4, 0)"));
    EXPECT_LT(position("SetRenderState(8, 1)"), position("SetViewport(5, 6, 7, 8)"));
    // The scene is opened only after everything is restored, so the next frame can draw at once.
    EXPECT_EQ(calls.back(), "BeginScene()");
    device->setTexture(3, nullptr);
}

TEST_F(D3D9Test, ProgramsAreBoundOnceAndMatricesGoInRows) {
    ASSERT_TRUE(start());
    Matrix4 matrix;
    for (u32 i = 0; i < 16; ++i) matrix.m[i] = static_cast<f32>(i);
    device->setShaderMatrixParameter(false, 4, matrix);
    // Matrix4 is stored by columns, so row 0, column 1 is m[4]. Each row goes into one register of
    // four floats, which makes it component 1 of register 4.
    EXPECT_FLOAT_EQ(fake().vertexConstants[4 * 4 + 1], 4.0f); // row 0, column 1
    EXPECT_FLOAT_EQ(fake().vertexConstants[5 * 4 + 0], 1.0f); // row 1, column 0
    const f32 value[4] = {1, 2, 3, 4};
    device->setShaderParameter(true, 2, value);
    // The first argument selects the pixel constants; component 3 of register 2 holds the fourth
    // value.
    EXPECT_FLOAT_EQ(fake().pixelConstants[2 * 4 + 3], 4.0f);
    Matrix4 depth;
    // For the distances 1 and 3 the depth terms are (1 + 3) / (1 - 3) = -2 and 2 * 1 * 3 / (1 - 3)
    // = -3.
    device->getProjectionDepthMatrix(1.0f, 3.0f, depth);
    EXPECT_FLOAT_EQ(depth.m[5], -1.0f);
    EXPECT_FLOAT_EQ(depth.m[10], -2.0f);
    EXPECT_FLOAT_EQ(depth.m[14], -3.0f);
    EXPECT_FLOAT_EQ(device->getTextureBiasMatrix()->m[5], -0.5f);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the preamble.
    EXPECT_EQ(std::string(device->getShaderPreamble())
                  .rfind("#define RENDER_DEVICE_DIRECTX_9\n#define BK_ATTR_POSITION POSITION\n", 0),
              0u);
    device->setStereoEye(StereoLeft);
    EXPECT_NE(log.joined().find("Stereo support not implemented for D3D9"), std::string::npos);
}

// Three equal frames must cost only one write for each state. Texture bindings are the exception,
// because they really change twice in each frame.
TEST_F(D3D9Test, StatesTheDeviceAlreadyHoldsAreNotSentAgain) {
    ASSERT_TRUE(start());
    TextureObjectDesc texDesc;
    texDesc.width = texDesc.height = 8;
    texDesc.format = PF_L8;
    std::unique_ptr<ITextureObject> texture(device->createTexture(texDesc));
    clearCalls();
    for (int frame = 0; frame < 3; ++frame) {
        device->setDepthFunc(CompareLess);
        device->disableDepthTest();
        device->setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
        device->setTexture(0, texture.get());
        device->setTexture(0, nullptr);
    }
    EXPECT_EQ(hub().countCalls("SetRenderState(23, "), 1u);
    EXPECT_EQ(hub().countCalls("SetRenderState(7, 0)"), 1u);
    EXPECT_EQ(hub().countCalls("SetRenderState(19, "), 1u);
    // The seven sampler states are sent with the first binding only; binding null in between does
    // not make the device forget them.
    EXPECT_EQ(hub().countCalls("SetSamplerState(0, "), 7u);
    // Texture and null alternate, so three frames make 3 * 2 = 6 real changes.
    EXPECT_EQ(hub().countCalls("SetTexture(0, "), 6u);
    loseDevice();
    window->swapBuffers();
    EXPECT_EQ(hub().countCalls("SetRenderState(23, "), 2u); // a reset forgets what was held
    EXPECT_EQ(fake().renderState(D3DRS_ZFUNC), u32{D3DCMP_LESS});
}
