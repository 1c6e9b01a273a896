// The lit pass on the recording device: what is drawn, in which stages, with which states,
// and how often the device, the materials and the shader builder are called.

#include "SceneRendererFixture.h"

#include <gtest/gtest.h>

using namespace scenerenderertest;

namespace {

class SceneRendererDrawTest : public SceneRendererFixture {};

TEST_F(SceneRendererDrawTest, ShapesInViewAreDrawnOnceInTheWindowBegunWithTheClearColour) {
    state.clearColor[1] = 0.25f;
    BkShape& ahead = addShape({0, 0, -10}, {opaqueMaterial()});
    BkShape& behind = addShape({0, 0, 10}, {opaqueMaterial()});
    BkShape& far = addShape({0, 0, -2000}, {opaqueMaterial()});
    renderFrame();

    EXPECT_EQ(drawsOf(ahead), 1u);
    EXPECT_EQ(drawsOf(behind), 0u);
    EXPECT_EQ(drawsOf(far), 0u);
    EXPECT_EQ(state.statistics[StatObjects], 1u);
    ASSERT_EQ(device.clears.size(), 1u);
    EXPECT_EQ(device.clears[0].flags, u32{ClearColor | ClearDepth});
    EXPECT_EQ(device.clears[0].color[1], 0.25f);
    EXPECT_TRUE(device.clears[0].scissored);
    EXPECT_FLOAT_EQ(draws[0].distance, 10.0f);
    EXPECT_NE(draws[0].vertexProgram, nullptr);
    EXPECT_NE(draws[0].fragmentProgram, nullptr);
    EXPECT_TRUE(pass->visibleShapes.empty());
    EXPECT_TRUE(device.violations.empty());
}

} // namespace
