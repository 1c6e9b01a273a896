// Render states and drawing through the fake driver: which OpenGL calls the device makes
// and which it leaves out because its copy of the state already holds the value.

#include "FakeGLDevice.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using fakegl::callText;

// Runs state changes on a started device with a 1024 by 768 window. The window is declared after
// the device because it takes the device's address, and it is destroyed before it. The start-up
// calls are dropped, but the state they set stays in the device's copy, so tests begin from known
// values.
class GLRenderStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver.reset();
        device.init(false);
        ASSERT_TRUE(device.initGL());
        device.setWindow(&window);
        driver.calls.clear();
    }
    FakeGLDriver& driver = FakeGLDriver::get();
    FakeGLDevice device;
    FakeGLWindow window{&device, 1024, 768};
};

TEST_F(GLRenderStateTest, RedundantStateCostsNoCall) {
    // One and zero as factors mean no blending, so the second call turns into glDisable rather
    // than a glBlendFunc. The third repeats it and must cost nothing.
    device.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device.setBlendFunc(BlendOne, BlendZero);
    device.setBlendFunc(BlendOne, BlendZero);
    EXPECT_EQ(driver.matching(callText("glDisable", GL_BLEND)).size(), 1u);
    EXPECT_EQ(driver.count(callText("glBlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)), 1u);

    driver.calls.clear();
    // Depth writes and all four colour channels are on after start-up as well, so these three
    // calls change nothing and must reach the driver with nothing.
    device.setDepthFunc(CompareLessEqual); // the start-up's value
    device.enableDepthWrite();
    device.setColorWriteMask(true, true, true, true);
    EXPECT_TRUE(driver.calls.empty());

    device.setDepthFunc(CompareGreater);
    device.disableDepthWrite();
    device.disableDepthWrite();
    device.setColorWriteMask(true, false, true, true);
    device.setColorWriteMask(true, false, true, true);
    // The exact list proves both the values and the absence of repeats: five calls on the device
    // leave three in the driver.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{callText("glDepthFunc", GL_GREATER),
                                                      callText("glDepthMask", GL_FALSE),
                                                      callText("glColorMask", 1, 0, 1, 1)}));
}

TEST_F(GLRenderStateTest, TheDeviceStartsWithBlendingOff) {
    // One and zero already hold after the start-up, so not even a glDisable is sent.
    device.setBlendFunc(BlendOne, BlendZero);
    EXPECT_TRUE(driver.calls.empty());
}

// The device counts y from the top and OpenGL from the bottom, so the height of the target enters:
// 768 - 0 - 480 gives 288 for the viewport and 768 - 20 - 50 gives 698 for the scissor.
TEST_F(GLRenderStateTest, ViewportAndScissorFlipToTheBottomLeftOrigin) {
    device.beginRenderWindow(0, 0, 640, 480, 0, nullptr, 1.0f, false);
    EXPECT_EQ(driver.count("glViewport 0 288 640 480"), 1u);
    EXPECT_EQ(driver.count("glScissor 0 288 640 480"), 1u);
    driver.calls.clear();
    device.enableScissorTest(10, 20, 100, 50);
    // Switching the test off also puts the scissor rectangle back to the viewport's, so the small
    // one does not linger.
    device.disableScissorTest();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{callText("glEnable", GL_SCISSOR_TEST),
                                                      "glScissor 10 698 100 50",
                                                      callText("glDisable", GL_SCISSOR_TEST),
                                                      "glScissor 0 288 640 480"}));
    // Without a target there is no height to flip against and no answer on inverted culling, so
    // both calls below are dropped.
    device.endRenderWindow();
    driver.calls.clear();
    device.setViewport(0, 0, 10, 10); // no current target
    device.setCullMode(CullFront);
    EXPECT_TRUE(driver.calls.empty());
}

// A target that inverts culling swaps front and back, while CullNone stays as it is.
TEST_F(GLRenderStateTest, CullModesAndTargetsThatInvertThem) {
    FakeTarget inverting(256, 256, true);
    const struct {
        CullMode mode;
        bool inverts;
        std::vector<std::string> calls;
    } cases[] = {
        {CullBack, false, {callText("glEnable", GL_CULL_FACE), callText("glCullFace", GL_BACK)}},
        {CullFront, false, {callText("glEnable", GL_CULL_FACE), callText("glCullFace", GL_FRONT)}},
        {CullBack, true, {callText("glEnable", GL_CULL_FACE), callText("glCullFace", GL_FRONT)}},
        {CullFront, true, {callText("glEnable", GL_CULL_FACE), callText("glCullFace", GL_BACK)}},
        {CullNone, true, {callText("glDisable", GL_CULL_FACE)}},
    };
    for (const auto& c : cases) {
        // The cast gives both branches of the conditional a common pointer type. Binding comes
        // before the clear, so its own calls are not compared.
        device.bindTarget(c.inverts ? static_cast<IRenderTarget*>(&inverting) : &window);
        driver.calls.clear();
        device.setCullMode(c.mode);
        // The rows expect glEnable even where the row before had already enabled culling, so a
        // repeated enable is not filtered out here.
        EXPECT_EQ(driver.calls, c.calls) << c.mode << " " << c.inverts;
    }
}

// glClear obeys the colour and depth masks, so with writes switched off the clear would miss red
// and depth. The masks are opened just before it and put back to the stored values afterwards. The
// scissor test is on meanwhile, because it is what confines a clear to the rectangle.
TEST_F(GLRenderStateTest, ClearOpensMasksOnlyForTheClear) {
    device.disableDepthWrite();
    device.setColorWriteMask(false, true, true, true);
    driver.calls.clear();
    const f32 color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    device.beginRenderWindow(0, 0, 1024, 768, ClearColor | ClearDepth, color, 0.5f, true);
    const std::vector<std::string> expected = {
        "glViewport 0 0 1024 768",
        "glScissor 0 0 1024 768",
        callText("glEnable", GL_SCISSOR_TEST),
        "glClearColor 0.25 0.5 0.75 1",
        "glColorMask 1 1 1 1",
        "glClearDepth 0.5",
        callText("glDepthMask", GL_TRUE),
        callText("glClear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT),
        callText("glDepthMask", GL_FALSE),
        "glColorMask 0 1 1 1",
        callText("glDisable", GL_SCISSOR_TEST),
        callText("glEnable", GL_CULL_FACE),
        callText("glCullFace", GL_BACK),
    };
    // The window's framebuffer is bound first.
    ASSERT_EQ(driver.calls.size(), expected.size() + 1);
    // The first call, the framebuffer bind, is skipped in the comparison; the rest must match in
    // content and order.
    EXPECT_EQ(std::vector<std::string>(driver.calls.begin() + 1, driver.calls.end()), expected);
    driver.calls.clear();
    // The colour may be null here because ClearColor is not among the flags.
    device.beginRenderWindow(0, 0, 1024, 768, ClearDepth, nullptr, 0.5f, false);
    EXPECT_EQ(driver.count("glClearDepth 0.5"), 0u); // the stored clear depth
}

TEST_F(GLRenderStateTest, UserLinesAndPointsDrawFromCallerMemory) {
    // 18 floats are six positions with a stride of 12 bytes, and three lines use up all six.
    const f32 positions[18] = {};
    device.drawUserLines(positions, 12, nullptr, 0, 3, 2.0f);
    EXPECT_EQ(driver.count(callText("glDrawArrays", GL_LINES, 0, 6)), 1u);
    EXPECT_EQ(driver.count("glLineWidth 2"), 1u);
    // Attribute 3 carries the colours. A null colour pointer must leave it disabled, or OpenGL
    // would read from a stale or null address.
    EXPECT_EQ(driver.count("glEnableVertexAttribArrayARB 3"), 0u);
    driver.calls.clear();
    const f32 colors[24] = {};
    // Three draws need one glPointSize: size 1 is already stored, the first 4 is sent and the
    // second is a repeat. Attribute 3, by contrast, is enabled anew for each draw.
    device.drawUserPoints(positions, 12, colors, 16, 5, 1.0f); // the stored point size
    device.drawUserPoints(positions, 12, colors, 16, 5, 4.0f);
    device.drawUserPoints(positions, 12, colors, 16, 5, 4.0f);
    EXPECT_EQ(driver.matching("glPointSize").size(), 1u);
    EXPECT_EQ(driver.count(callText("glDrawArrays", GL_POINTS, 0, 5)), 3u);
    EXPECT_EQ(driver.count("glEnableVertexAttribArrayARB 3"), 3u);
    driver.calls.clear();
    // An unknown primitive type and null positions are both dropped before any state is touched.
    device.drawUserPrimitives(positions, 12, nullptr, 0, static_cast<PrimitiveType>(5), 3);
    device.drawUserPrimitives(nullptr, 12, nullptr, 0, PrimitiveTriangleList, 3);
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(GLRenderStateTest, StereoEyesFillModesAndClipPlanes) {
    device.setStereoEye(StereoLeft);
    device.setStereoEye(StereoRight);
    device.setStereoEye(StereoMono);
    device.setFillMode(FillWireframe);
    // An unknown fill mode is ignored: the expected list has one glPolygonMode, from the wireframe
    // call.
    device.setFillMode(static_cast<FillMode>(7));
    // A plane holds the points with n · p >= d, while OpenGL keeps those with a x + b y + c z + d
    // >= 0. The distance therefore changes sign, and 2.5 arrives as -2.5.
    device.setClipPlane(1, Plane{0.0f, 1.0f, 0.0f, 2.5f});
    device.enableDepthBias(1.0f, 2.0f, true);
    // glClipPlane's argument is a pointer: its values are checked below.
    ASSERT_EQ(driver.matching(callText("glClipPlane", GL_CLIP_PLANE0 + 1)).size(), 1u);
    // The recorded text of this call contains an address that cannot be predicted, so it is taken
    // out before the exact comparison.
    std::erase_if(driver.calls, [](const std::string& c) { return c.starts_with("glClipPlane"); });
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{
                  callText("glDrawBuffer", GL_BACK_LEFT), callText("glDrawBuffer", GL_BACK_RIGHT),
                  callText("glDrawBuffer", GL_BACK),
                  callText("glPolygonMode", GL_FRONT_AND_BACK, GL_LINE),
                  callText("glEnable", GL_POLYGON_OFFSET_LINE),
                  callText("glDisable", GL_POLYGON_OFFSET_FILL), "glPolygonOffset 1 2"}));
    // The plane goes in as (nx, ny, nz, -d).
    EXPECT_EQ(std::vector<GLdouble>(driver.clipPlane, driver.clipPlane + 4),
              (std::vector<GLdouble>{0.0, 1.0, 0.0, -2.5}));
}

TEST_F(GLRenderStateTest, ObliqueClipPlaneMovesTheNearPlane) {
    const glm::mat4 standard = glm::perspective(glm::radians(60.0f), 4.0f / 3.0f, 1.0f, 100.0f);
    Matrix4 projection;
    // Both matrices store 16 floats column by column, so a plain copy is enough. The device then
    // changes the projection in place.
    std::memcpy(projection.m, glm::value_ptr(standard), sizeof projection.m);
    // View space looks down -z: the plane -z >= 5 keeps what lies 5 units or more ahead.
    device.applyObliqueClipPlane(projection, Plane{0.0f, 0.0f, -1.0f, -5.0f});
    const glm::mat4 oblique = glm::make_mat4(projection.m);
    // Depth after the perspective division for a point that far ahead of the viewer. The near
    // plane lies at -1 and anything below it is clipped.
    const auto ndcDepth = [&](f32 distance) {
        const glm::vec4 clip = oblique * glm::vec4(0.0f, 0.0f, -distance, 1.0f);
        return clip.z / clip.w;
    };
    // Distance 5 lies on the plane and has to land on -1, although the projection was built with
    // its near plane at 1. Distance 4 falls in front of it and 6 behind.
    EXPECT_NEAR(ndcDepth(5.0f), -1.0f, 1e-5f);
    EXPECT_LT(ndcDepth(4.0f), -1.0f);
    EXPECT_GT(ndcDepth(6.0f), -1.0f);
}

TEST_F(GLRenderStateTest, FixedMatricesAndPreamble) {
    Matrix4 depth;
    // With near 1 and far 3 the depth terms are -(3 + 1) / (3 - 1) = -2 and -2 * 3 * 1 / (3 - 1) =
    // -3. A point at z = -1 gets depth (2 - 3) / 1 = -1 and one at z = -3 gets (6 - 3) / 3 = 1.
    // The x and y scales stay 1.
    device.getProjectionDepthMatrix(1.0f, 3.0f, depth);
    const f32 expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(depth.m[i], expected[i]) << i;
    // The bias matrix takes the range -1 to 1 to the texture range 0 to 1, so the corner (-1, 1,
    // -1) becomes (0, 1, 0).
    const Matrix4& bias = *device.getTextureBiasMatrix();
    const glm::vec4 corner = glm::make_mat4(bias.m) * glm::vec4(-1, 1, -1, 1);
    EXPECT_EQ(corner, glm::vec4(0, 1, 0, 1));
    EXPECT_NE(std::strstr(device.getShaderPreamble(), "#define BK_ATTR_TANGENT ATTR14\n"), nullptr);
}

} // namespace
