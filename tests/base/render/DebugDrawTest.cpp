// Debug drawing on the recording device: the drawer's own programs and matrix register, the
// order of its draws and state changes, the category mask, and the geometry of spheres,
// light symbols and boxes.

#include "base/render/DebugDraw.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/scene/LightSource.h"
#include "base/util/MatrixMath.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

constexpr f32 Red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr f32 Green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
constexpr Vector3 Origin{0.0f, 0.0f, 0.0f};

// Returned by value, so a caller can patch single elements of its own copy, such as the x
// translation in world[12].
Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

// Lines of a user draw: the recording device counts their vertices.
u32 lineCount(const RecordedDraw& draw) {
    // Two vertices make one line, so an odd vertex count would be rounded down.
    return draw.count / 2;
}

// p must point at three consecutive floats; callers pass the address of a vertex inside a flat
// position array.
f32 distance(const f32* p, const Vector3& q) {
    return std::hypot(p[0] - q.x, p[1] - q.y, p[2] - q.z);
}

class DebugDrawTest : public ::testing::Test {
protected:
    DebugDrawTest() {
        // These names have to be in place before the drawer is made, because it compiles its
        // programs on construction. Register 4 is where the first test looks for the matrix.
        device.shaderParameters = {{"color", 2}, {"modelViewProj", 4}};
        drawer = std::make_unique<DebugDraw>(&device);
    }

    // Renders what was collected and returns the draws of that render.
    const std::vector<RecordedDraw>& render() {
        // Draws of earlier renders are dropped first, so a test sees just its own. The returned
        // reference is to the device's own list, so the next render() call replaces what it shows.
        device.draws.clear();
        drawer->render(camera);
        return device.draws;
    }

    // Renders anew and adds up the lines over the user line draws, however the drawer split them;
    // point draws are skipped.
    u32 renderedLines() {
        u32 count = 0;
        for (const RecordedDraw& draw : render())
            if (draw.kind == RecordedDrawKind::UserLines) count += lineCount(draw);
        return count;
    }

    // Members are destroyed in reverse order, so the device outlives the drawer that was given its
    // address, and state outlives the camera built from it.
    RecordingRenderDevice device;
    std::unique_ptr<DebugDraw> drawer;
    RenderState state{nullptr, nullptr};
    CameraState camera{state}; // identity view-projection
};

TEST_F(DebugDrawTest, BuildsItsProgramsAndDrawsInOrder) {
    // Both compiles come from the fixture's constructor, before a render. The check is an ASSERT
    // because the code below indexes the two entries.
    ASSERT_EQ(device.compiles.size(), 2u);
    const std::string preamble = device.getShaderPreamble();
    for (const RecordedCompile& compile : device.compiles) {
        // rfind with start position 0 can match at position 0 alone, so this tests that the source
        // begins with the preamble.
        EXPECT_EQ(compile.source.rfind(preamble, 0), 0u);
        EXPECT_EQ(compile.entryPoint, compile.fragment ? "main_fp" : "main_vp");
    }
    EXPECT_NE(device.compiles[0].source.find("mul(modelViewProj, iPosition)"), std::string::npos);
    EXPECT_TRUE(device.compiles[1].fragment);

    // No category mask is set here, so the drawer's initial mask has to admit DebugDrawLights.
    // noDepthMode and thickLines apply to primitives added after they are set, which sorts these
    // five into five separate draws. noDepthMode is still on when the thick line is added, so that
    // line is expected without depth test too.
    drawer->addPoint(DebugDrawLights, {1.0f, 2.0f, 3.0f}, Red);
    drawer->addLine(DebugDrawLights, Origin, Red, {0.0f, 1.0f, 0.0f}, Green);
    drawer->noDepthMode = 1;
    drawer->addPoint(DebugDrawLights, Origin, Green);
    drawer->addLine(DebugDrawLights, Origin, Green, {1.0f, 0.0f, 0.0f}, Green);
    drawer->thickLines = 1;
    drawer->addLine(DebugDrawLights, Origin, Red, {0.0f, 0.0f, 1.0f}, Red);
    // Depth testing is switched on beforehand so that the check after the render can tell that the
    // draws without depth test did not leave it off.
    device.enableDepthTest();
    device.calls.clear();
    // Element 12 holds the x translation. It changes after the drawer was built, so render() has
    // to upload the matrix of the camera it is given.
    camera.viewProjectionMatrix[12] = 7.0f;
    drawer->render(camera);

    // Row 0 of the matrix lands in the parameter's register, the translation in its w.
    EXPECT_EQ(device.getRegister(false, 4)[3], 7.0f);
    EXPECT_NE(device.state.vertexProgram, nullptr);
    EXPECT_NE(device.state.fragmentProgram, nullptr);
    ASSERT_EQ(device.draws.size(), 5u);
    const struct {
        RecordedDrawKind kind;
        f32 size;
        bool depthTest;
        bool blended;
    } expected[] = {
        {RecordedDrawKind::UserPoints, 5.0f, true, false},
        {RecordedDrawKind::UserLines, 1.0f, true, false},
        {RecordedDrawKind::UserPoints, 5.0f, false, true},
        {RecordedDrawKind::UserLines, 1.0f, false, true},
        {RecordedDrawKind::UserLines, 2.0f, false, true},
    };
    for (size_t i = 0; i < 5; ++i) {
        const RecordedDraw& draw = device.draws[i];
        EXPECT_EQ(draw.kind, expected[i].kind) << i;
        // A line draw records two vertices for its one line and a point draw one vertex, so both
        // branches have to come to 1.
        EXPECT_EQ(draw.kind == RecordedDrawKind::UserLines ? lineCount(draw) : draw.count, 1u) << i;
        EXPECT_EQ(draw.lineWidthOrPointSize, expected[i].size) << i;
        EXPECT_EQ(draw.state.depthTest, expected[i].depthTest) << i;
        EXPECT_EQ(draw.state.blendSource, expected[i].blended ? BlendSrcAlpha : BlendOne) << i;
    }
    EXPECT_EQ(device.draws[0].positions, (std::vector<f32>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(device.draws[1].colors,
              (std::vector<f32>{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(device.state.depthTest);
    EXPECT_EQ(device.state.blendSource, BlendOne);
    EXPECT_EQ(device.state.blendDestination, BlendZero);

    drawer->clear();
    EXPECT_TRUE(render().empty());
}

// The line and the sphere share width and depth mode and end up in one line draw. An admitted case
// therefore gives two draws, one of points and one of lines, and a rejected case none.
TEST_F(DebugDrawTest, CategoryMaskAdmitsPrimitives) {
    const struct {
        u32 mask;
        u32 category;
        bool admitted;
    } cases[] = {
        {0, DebugDrawScript, false},      {0, DebugDrawLights, false},
        {1, DebugDrawScript, true},       {0x100, DebugDrawScript, true},
        {0x200, DebugDrawScript, false},  {0x40, DebugDrawScript, true},
        {0x40, DebugDrawLights, false},   {2, DebugDrawLights, true},
        {22, DebugDrawBounds, false},     {0x40, DebugDrawDestruction, true},
    };
    for (const auto& c : cases) {
        drawer->clear();
        drawer->categoryMask = c.mask;
        drawer->addPoint(c.category, Origin, Red);
        drawer->addLine(c.category, Origin, Red, {1.0f, 0.0f, 0.0f}, Red);
        drawer->addSphere(Origin, 1.0f, Red, Red, Red, c.category);
        const std::vector<RecordedDraw>& draws = render();
        EXPECT_EQ(draws.size(), c.admitted ? 2u : 0u) << c.mask << " " << c.category;
    }
    drawer->categoryMask = 0;
    EXPECT_FALSE(drawer->isEnabled());
    // A nonzero mask is not enough to enable the drawer: 0x200 leaves it off, just as it admitted
    // no script primitive in the table.
    drawer->categoryMask = 0x200;
    EXPECT_FALSE(drawer->isEnabled());
    drawer->categoryMask = 0x40;
    EXPECT_TRUE(drawer->isEnabled());
}

// The expected counts fit eight segments per unit of radius, cut to a whole number and held
// between 8 and 128: 1.9 gives 15.2 and so 15, 0.5 gives 4 and is raised to 8, 100 is lowered to
// 128. A negative radius ends at the lower limit.
TEST_F(DebugDrawTest, SphereSegmentsFollowTheRadius) {
    drawer->categoryMask = DebugDrawScript;
    const struct {
        f32 radius;
        u32 segments;
    } cases[] = {{0.5f, 8}, {1.9f, 15}, {16.0f, 128}, {100.0f, 128}, {-3.0f, 8}};
    for (const auto& c : cases) {
        drawer->clear();
        drawer->addSphere({1.0f, 2.0f, 3.0f}, c.radius, Red, Green, Red, DebugDrawScript);
        EXPECT_EQ(renderedLines(), 3 * c.segments) << c.radius;
    }
    // Every vertex of the three circles lies on the sphere.
    drawer->clear();
    drawer->addSphere({1.0f, 2.0f, 3.0f}, 2.0f, Red, Green, Red, DebugDrawScript);
    const std::vector<f32>& positions = render()[0].positions;
    for (size_t i = 0; i < positions.size(); i += 3)
        EXPECT_NEAR(distance(&positions[i], {1.0f, 2.0f, 3.0f}), 2.0f, 1e-5f);
}

TEST_F(DebugDrawTest, SpotLightOfNinetyDegreesDrawsCircleOfSymbolSize) {
    // The light looks down its own -z: the circle's frame must not collapse for that axis.
    drawer->categoryMask = DebugDrawLights;
    Matrix4 world = identity();
    world[12] = 5.0f;
    // Half of the ninety degrees is 45, whose tangent is 1, so the circle's radius equals its
    // distance from the light. With a symbol length of 10 the centre lies at z = -10 and the
    // radius is 10.
    drawer->addLight(world, 1.0f, std::numbers::pi_v<f32> / 2.0f, LightTypeSpot);
    const std::vector<RecordedDraw>& draws = render();
    ASSERT_EQ(draws.size(), 1u);
    // The range sphere (3 x 8 lines), the arrow (5), the cone circle (32), 4 rim lines.
    ASSERT_EQ(lineCount(draws[0]), 24u + 5u + 32u + 4u);
    const Vector3 tip{5.0f, 0.0f, -10.0f};
    const std::vector<f32>& positions = draws[0].positions;
    for (u32 line = 29; line < 61; ++line)
        for (u32 end = 0; end < 2; ++end) {
            const f32* p = &positions[(2 * line + end) * 3];
            EXPECT_NEAR(distance(p, tip), 10.0f, 1e-4f) << line;
            EXPECT_NEAR(p[2], -10.0f, 1e-4f) << line;
        }
    // Offset line * 6 + 3 is a line's second vertex, so the outer ends of the rim lines are what
    // must lie on the circle.
    for (u32 line = 61; line < 65; ++line)
        EXPECT_NEAR(distance(&positions[line * 6 + 3], tip), 10.0f, 1e-4f);
    EXPECT_EQ(draws[0].colors[3], 0.95f);
}

TEST_F(DebugDrawTest, LightSymbolsByType) {
    drawer->categoryMask = DebugDrawLights;
    const struct {
        u32 type;
        u32 points;
        u32 lines;
    } cases[] = {
        {LightTypeDirectional, 1, 24 + 4 * 5},
        {LightTypePoint, 1, 24},
        {LightTypeAmbient, 0, 24},
    };
    for (const auto& c : cases) {
        drawer->clear();
        // A range of 0.5 gives a sphere of the minimum 8 segments, hence the 24 lines in each
        // case; the directional light adds four arrows of five lines.
        drawer->addLight(identity(), 0.5f, 0.0f, c.type);
        u32 points = 0, lines = 0;
        for (const RecordedDraw& draw : render())
            if (draw.kind == RecordedDrawKind::UserPoints)
                points += draw.count;
            else
                lines += lineCount(draw);
        EXPECT_EQ(points, c.points) << c.type;
        EXPECT_EQ(lines, c.lines) << c.type;
    }
}

TEST_F(DebugDrawTest, BoxDrawsTwelveAxisAlignedEdges) {
    drawer->categoryMask = DebugDrawBounds;
    drawer->addBox({-1.0f, 0.0f, 2.0f}, {1.0f, 3.0f, 6.0f});
    const std::vector<RecordedDraw>& draws = render();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(lineCount(draws[0]), 12u);
    u32 edgesPerAxis[3] = {};
    const std::vector<f32>& p = draws[0].positions;
    for (u32 line = 0; line < 12; ++line) {
        u32 changed = 0;
        // An edge parallel to an axis differs in exactly one coordinate between its ends. Exact
        // comparison is enough, since the corners take their coordinates unchanged from the two
        // given points.
        for (u32 axis = 0; axis < 3; ++axis)
            if (p[line * 6 + axis] != p[line * 6 + 3 + axis]) {
                ++changed;
                ++edgesPerAxis[axis];
            }
        EXPECT_EQ(changed, 1u) << line;
    }
    EXPECT_EQ(edgesPerAxis[0], 4u);
    EXPECT_EQ(edgesPerAxis[1], 4u);
    EXPECT_EQ(edgesPerAxis[2], 4u);
}

TEST_F(DebugDrawTest, ArrowHeadsPointBackFromTheTip) {
    drawer->categoryMask = DebugDrawScript;
    drawer->addArrow(Origin, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 4.0f, Red, DebugDrawScript);
    const std::vector<RecordedDraw>& draws = render();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(lineCount(draws[0]), 5u);
    const std::vector<f32>& p = draws[0].positions;
    EXPECT_EQ(p[3], 4.0f);
    const f32 headLength = 10.0f * 0.125f;
    for (u32 line = 1; line < 5; ++line) {
        // The second vertex of each head line lies 1.25 from the tip, and its x below 4 shows that
        // it leads back towards the start.
        EXPECT_NEAR(distance(&p[line * 6 + 3], {4.0f, 0.0f, 0.0f}), headLength, 1e-5f);
        EXPECT_LT(p[line * 6 + 3], 4.0f);
    }
}

} // namespace
