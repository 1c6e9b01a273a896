// Debug drawing in the frame, on the recording device: what is collected during a frame is
// drawn on top of every view with that view's camera and is gone in the next frame; a mask
// without any of the nine categories skips the drawing altogether.

#include "base/app/ViewportRenderer.h"
#include "base/render/DebugDraw.h"
#include "base/scene/Camera.h"
#include "base/scene/TransformGroup.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr u32 MatrixRegister = 4;
constexpr f32 White[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The drawer's matrix parameter lands in MatrixRegister of its vertex program.
struct DebugProgramDevice : RecordingRenderDevice {
    DebugProgramDevice() { shaderParameters = {{"modelViewProj", MatrixRegister}}; }
};

class FrameDebugDrawTest : public ::testing::Test {
protected:
    FrameDebugDrawTest() {
        renderer.setRootNode(0, &root);
        renderer.setCamera(0, &camera);
    }
    ~FrameDebugDrawTest() override { RawTransformGroup::setSceneRoot(nullptr); }

    DebugDraw& drawer() { return renderer.getRenderState().debugDraw; }
    void addScriptLine() {
        drawer().addLine(DebugDrawScript, {0, 0, 0}, White, {1, 0, 0}, White);
    }
    u32 countCalls(const std::string& name) const {
        return static_cast<u32>(std::count(device.calls.begin(), device.calls.end(), name));
    }
    u32 countLineDraws() const {
        return static_cast<u32>(std::count_if(device.draws.begin(), device.draws.end(),
                                              [](const RecordedDraw& draw) {
                                                  return draw.kind == RecordedDrawKind::UserLines;
                                              }));
    }
    void renderFrame() {
        device.calls.clear();
        device.draws.clear();
        renderer.renderFrame(200, 100, 2.0f, 16.0f);
    }

    DebugProgramDevice device;
    ViewportRenderer renderer{&device, nullptr};
    TransformGroup root{"root"};
    Camera camera{"camera", 60.0f, 1.0f, 100.0f};
    Camera otherCamera{"other camera", 60.0f, 1.0f, 100.0f};
};

} // namespace

TEST_F(FrameDebugDrawTest, EveryViewDrawsTheFramesLinesWithItsCameraAndTheNextFrameHasNone) {
    otherCamera.setTranslation({0, 0, 50});
    renderer.setRootNode(1, &root);
    renderer.setCamera(1, &otherCamera);
    renderer.setViewport(0, 0.0f, 0.0f, 0.5f, 1.0f);
    renderer.setViewport(1, 0.5f, 0.0f, 0.5f, 1.0f);
    drawer().categoryMask = DebugDrawScript;
    addScriptLine();
    renderFrame();

    EXPECT_EQ(countLineDraws(), 2u);
    // Each drawing got the view-projection of its own view: the second camera sits 50 units
    // further along z, which moves the translation row of the matrix.
    std::vector<std::array<f32, 4>> rows;
    for (const RecordedParameterWrite& write : device.parameterWrites)
        if (!write.fragment && write.index == MatrixRegister + 2) rows.push_back(write.value);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0][3], rows[1][3]);
    EXPECT_TRUE(drawer().getLines().empty());

    renderFrame();
    EXPECT_EQ(countLineDraws(), 0u);
    EXPECT_EQ(countCalls("setShaderMatrixParameter"), 2u); // still drawn, with nothing
    renderer.setCamera(1, nullptr);
}

TEST_F(FrameDebugDrawTest, OnlyMasksWithOneOfTheNineCategoriesDraw) {
    const struct {
        u32 mask;
        bool drawn;
    } cases[] = {{0, false}, {0x200, false}, {0xFFFFFE00, false}, {1, true},
                 {2, true},  {0x40, true},   {0x100, true},       {22, true}};
    for (const auto& c : cases) {
        drawer().categoryMask = c.mask;
        addScriptLine();
        renderFrame();
        EXPECT_EQ(countCalls("setShaderMatrixParameter"), c.drawn ? 1u : 0u) << c.mask;
        EXPECT_EQ(countLineDraws(), c.drawn ? 1u : 0u) << c.mask;
        EXPECT_EQ(countCalls("disableDepthTest"), c.drawn ? 1u : 0u) << c.mask;
    }
}

TEST_F(FrameDebugDrawTest, AFrameWithoutViewsKeepsNothingForTheNext) {
    drawer().categoryMask = DebugDrawScript;
    renderer.setCamera(0, nullptr);
    addScriptLine();
    renderFrame();
    EXPECT_EQ(countLineDraws(), 0u);
    EXPECT_TRUE(drawer().getLines().empty());

    renderer.setCamera(0, &camera);
    renderFrame();
    EXPECT_EQ(countLineDraws(), 0u);
}
