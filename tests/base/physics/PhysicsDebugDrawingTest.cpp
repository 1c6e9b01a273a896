// The physics debug view: the scene's lines and the static meshes' wireframes on the debug
// drawer, switched by the debug view's flag word and culled by the view.

#include "PhysicsNodeFixtures.h"

#include "base/physics/PhysicsDebugDrawing.h"
#include "base/geometry/CullingBody.h"
#include "base/render/DebugDraw.h"
#include "platform/physics/PhysicsSdk.h"
#include "support/RecordingRenderDevice.h"

#include <algorithm>

namespace {

constexpr f32 FrameMs = 16.666666f;
constexpr size_t FloatsPerLine = 14;

// Everything with x above 0.
class PositiveX : public CullingBody {
public:
    bool containsPoint(const Vector3& p) const override { return p.x > 0.0f; }
    bool intersectsSphere(const Vector3& c, f32 r) const override { return c.x + r > 0.0f; }
    bool intersectsBox(const Vector3& c, const Vector3& h) const override { return c.x + h.x > 0.0f; }
};

class PhysicsDebugDrawingTest : public PhysicsNodeTest {
protected:
    void SetUp() override {
        PhysicsNodeTest::SetUp();
        draw.categoryMask = DebugDrawPhysics;
        context->debugDraw = &draw;
        context->renderPassFlags = &viewFlags;
    }

    size_t lineCount() const { return draw.getLines().size() / FloatsPerLine; }
    f32 visualizationScale() const {
        return context->getScene()->getPhysicsSDK().getParameter(PhysicsParameterVisualizationScale);
    }
    // The smallest and largest x of the lines drawn.
    std::pair<f32, f32> xRange() const {
        f32 low = 1e9f, high = -1e9f;
        const std::vector<f32>& lines = draw.getLines();
        for (size_t i = 0; i < lines.size(); i += 7) {
            low = std::min(low, lines[i]);
            high = std::max(high, lines[i]);
        }
        return {low, high};
    }

    RecordingRenderDevice device;
    DebugDraw draw{&device};
    u32 viewFlags = 0;
};

TEST_F(PhysicsDebugDrawingTest, TheViewBitSwitchesTheVisualizationAndItsLines) {
    addBody("crate", DynamicBody, {0, 5, 0});
    context->update(FrameMs);
    EXPECT_EQ(lineCount(), 0u);
    EXPECT_EQ(visualizationScale(), 0.0f);

    viewFlags = ScenegraphPhysicsContext::RenderPassPhysicsDebug;
    context->update(FrameMs);
    EXPECT_TRUE(context->isVisualizationOn());
    EXPECT_EQ(visualizationScale(), 1.0f);
    const size_t oneFrame = lineCount();
    EXPECT_GE(oneFrame, 12u); // the crate's edges at least

    // Extra time adds cycles to the frame, which draw nothing.
    draw.clear();
    context->addExtraTime(100.0f);
    context->update(FrameMs);
    EXPECT_EQ(lineCount(), oneFrame);

    draw.clear();
    viewFlags = 0;
    context->update(FrameMs);
    EXPECT_FALSE(context->isVisualizationOn());
    EXPECT_EQ(visualizationScale(), 0.0f);
    EXPECT_EQ(lineCount(), 0u);
    // Set back once: a scale set from elsewhere stays while the view stays off.
    context->getScene()->getPhysicsSDK().setParameter(PhysicsParameterVisualizationScale, 0.5f);
    context->update(FrameMs);
    EXPECT_EQ(visualizationScale(), 0.5f);
}

TEST_F(PhysicsDebugDrawingTest, LinesWhollyOutsideTheViewAreDropped) {
    PhysicsDebugRenderable renderable;
    renderable.drawLine({-2, 0, 0}, {-1, 0, 0}, {1, 0.5f, 0}); // outside
    renderable.drawLine({-1, 0, 0}, {1, 0, 0}, {1, 0.5f, 0});  // one end inside
    renderable.drawLine({1, 0, 0}, {2, 0, 0}, {0, 0, 1});      // inside
    const PositiveX view;
    drawPhysicsDebug(renderable, *context->getScene(), draw, &view);
    ASSERT_EQ(lineCount(), 2u);
    const std::vector<f32> first(draw.getLines().begin(), draw.getLines().begin() + 14);
    // Start, its colour (0x80 / 255), end, its colour.
    EXPECT_EQ(first, (std::vector<f32>{-1, 0, 0, 1, 128 * 0.003921569f, 0, 1, 1, 0, 0, 1,
                                       128 * 0.003921569f, 0, 1}));
    draw.clear();
    drawPhysicsDebug(renderable, *context->getScene(), draw, nullptr); // no view: all of them
    EXPECT_EQ(lineCount(), 3u);
}

TEST_F(PhysicsDebugDrawingTest, StaticMeshesAreDrawnAsRedWireframes) {
    BkShape* const wall = addBody("wall", StaticBody, {3, 0.5f, 0});
    addBody("gate", StaticBody | PhysicsObjectTrigger, {6, 0.5f, 0});
    addBody("crate", DynamicBody, {9, 5, 0});
    PhysicsDebugRenderable none;
    drawPhysicsDebug(none, *context->getScene(), draw, nullptr);
    // The wall's twelve triangles, three edges each; the trigger and the body are not drawn.
    ASSERT_EQ(lineCount(), 36u);
    const std::vector<f32>& lines = draw.getLines();
    for (size_t i = 0; i < lines.size(); i += 7) {
        EXPECT_EQ(std::vector<f32>(lines.begin() + i + 3, lines.begin() + i + 7),
                  (std::vector<f32>{1, 0, 0, 1}));
        EXPECT_NEAR(std::abs(lines[i] - 3.0f), 0.5f, 1e-5f);
        EXPECT_NEAR(std::abs(lines[i + 1] - 0.5f), 0.5f, 1e-5f);
    }

    // A node outside the view is skipped; within it, drawn.
    draw.clear();
    wall->setTranslation({-3, 0.5f, 0});
    const PositiveX view;
    drawStaticMeshWireframe(*wall, draw, &view);
    EXPECT_EQ(lineCount(), 0u);
    wall->setTranslation({-0.4f, 0.5f, 0});
    drawStaticMeshWireframe(*wall, draw, &view);
    EXPECT_EQ(lineCount(), 36u);
}

// A static node taken out of physics while the scene steps keeps its actor until the apply
// step releases it; the debug lines of that apply step draw no wireframe for it.
TEST_F(PhysicsDebugDrawingTest, ANodeThatLeftPhysicsDuringTheStepDrawsNoWireframe) {
    BkShape* const wall = addBody("wall", StaticBody, {3, 0.5f, 0});
    const PhysicsActor* const actor = actorOf(wall);
    viewFlags = ScenegraphPhysicsContext::RenderPassPhysicsDebug;
    context->simulate(FrameMs);
    context->removeFromPhysics(wall);
    EXPECT_EQ(actor->userData, nullptr);
    EXPECT_EQ(actor->getShapes()[0].userData, nullptr);
    PhysicsDebugRenderable none;
    drawPhysicsDebug(none, *context->getScene(), draw, nullptr);
    EXPECT_EQ(lineCount(), 0u);
    context->fetchResults();
    context->applyCommands(true); // the scene's lines, then the release
    EXPECT_EQ(actorCount(), 0u);
}

TEST_F(PhysicsDebugDrawingTest, WireframeScalesAreCutToTwoDecimals) {
    const struct {
        f32 scale;
        f32 cut;
    } cases[] = {{2.0049f, 2.0f}, {1.257f, 1.25f}, {1.0f, 1.0f}, {0.999f, 0.99f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(truncateScale(c.scale), c.cut, 1e-6f) << c.scale;
        BkShape* const wall = addBody("wall", StaticBody, {0, 0, 0});
        wall->setScale({c.scale, 1.0f, 1.0f});
        draw.clear();
        drawStaticMeshWireframe(*wall, draw, nullptr);
        const auto [low, high] = xRange();
        EXPECT_NEAR(high, 0.5f * c.cut, 1e-5f) << c.scale;
        EXPECT_NEAR(low, -0.5f * c.cut, 1e-5f) << c.scale;
    }
}

TEST_F(PhysicsDebugDrawingTest, ANodeWithoutGeometryDrawsNothing) {
    auto* const empty = new BkShape("empty", nullptr);
    roots.emplace_back(empty);
    giveBody(empty, StaticBody);
    drawStaticMeshWireframe(*empty, draw, nullptr);
    EXPECT_EQ(lineCount(), 0u);
}

} // namespace
