// The lit pass on the recording device: what is drawn, in which stages, with which states,
// and how often the device, the materials and the shader builder are called.

#include "SceneRendererFixture.h"
#include "base/scene/LightSource.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace scenerenderertest;

namespace {

// Adds nothing to the fixture but the suite's name. The tests read two logs: draws, filled by the
// geometry with the device state at each draw, and device.calls, filled by the recording device.
// Both keep growing over frames until a test clears them.
class SceneRendererDrawTest : public SceneRendererFixture {};

TEST_F(SceneRendererDrawTest, ShapesInViewAreDrawnOnceInTheWindowBegunWithTheClearColour) {
    state.clearColor[1] = 0.25f;
    BkShape& ahead = addShape({0, 0, -10}, {opaqueMaterial()});
    BkShape& behind = addShape({0, 0, 10}, {opaqueMaterial()});
    // Twice as far away as the far plane, which lookFrom puts at 1000 by default.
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
    // The distance is taken to the centre of the shape; to the near edge of its sphere of radius 1
    // it would be 9.
    EXPECT_FLOAT_EQ(draws[0].distance, 10.0f);
    EXPECT_NE(draws[0].vertexProgram, nullptr);
    EXPECT_NE(draws[0].fragmentProgram, nullptr);
    // The list of visible shapes is working data of one renderView call and is empty again when
    // the call returns.
    EXPECT_TRUE(pass->visibleShapes.empty());
    EXPECT_TRUE(device.violations.empty());
}

} // namespace

namespace {

// Counts exact name matches since device.calls was last cleared, so clear it before the part to be
// measured.
u32 callCount(const RecordingRenderDevice& device, const std::string& name) {
    return static_cast<u32>(std::count(device.calls.begin(), device.calls.end(), name));
}

TEST_F(SceneRendererDrawTest, ProgramsBuffersAndMaterialsChangeOnlyBetweenGroups) {
    KeyedMaterial* const plain = opaqueMaterial();
    KeyedMaterial* const mapped = opaqueMaterial(ShaderKeyAlbedoMap);
    IVertexBuffer* const buffers[3] = {buffer(), buffer(), buffer()};
    // Materials alternate by 2 and buffers by 3, so the 18 shapes cover all six pairs three times.
    // Neighbours in scene order differ in both, and drawing in that order would give 18 runs
    // instead of 6.
    for (u32 i = 0; i < 18; ++i)
        addShape({static_cast<f32>(i % 6) - 3.0f, 0.0f, -10.0f - static_cast<f32>(i)},
                 {i % 2 == 0 ? plain : mapped}, 0.5f, buffers[i % 3]);
    // Drops the calls made while the scene was built, so that the counts below belong to the frame
    // alone.
    device.calls.clear();
    renderFrame();
    ASSERT_EQ(draws.size(), 18u);

    // Sorted into runs of equal programs, and within them of equal buffers.
    u32 programRuns = 0, bufferRuns = 0;
    for (size_t i = 0; i < draws.size(); ++i) {
        const bool newPrograms = i == 0 || draws[i].vertexProgram != draws[i - 1].vertexProgram ||
                                 draws[i].fragmentProgram != draws[i - 1].fragmentProgram;
        programRuns += newPrograms ? 1 : 0;
        // A program change starts a new buffer run even if the buffer stays the same. The total is
        // thus 2 * 3 = 6 whichever buffer comes first in the second program's run.
        bufferRuns += newPrograms || draws[i].buffer != draws[i - 1].buffer ? 1 : 0;
    }
    EXPECT_EQ(programRuns, 2u);
    EXPECT_EQ(bufferRuns, 6u);
    EXPECT_EQ(callCount(device, "setVertexProgram"), programRuns);
    EXPECT_EQ(callCount(device, "setFragmentProgram"), programRuns);
    EXPECT_EQ(callCount(device, "setVertexBuffer"), bufferRuns + 1); // and none at the end
    // Each program belongs to one material here, so a material is bound once per program run, not
    // once per shape.
    EXPECT_EQ(plain->binds + mapped->binds, programRuns);
    EXPECT_TRUE(device.violations.empty());
}

// The multiples 0 to 3 of the albedo flag give the four materials different keys, hence four
// requests in the first frame. The frames after it must be served from what the first one fetched.
TEST_F(SceneRendererDrawTest, ASteadyFrameFetchesNoShaders) {
    for (u32 i = 0; i < 4; ++i)
        addShape({0.0f, 0.0f, -10.0f - static_cast<f32>(i)},
                 {opaqueMaterial(i * ShaderKeyAlbedoMap)});
    ShaderBuilder& builder = ShaderBuilder::getInstance();
    renderFrame();
    const u32 requests = builder.getRequestCount();
    EXPECT_EQ(requests, 4u);
    renderFrame();
    renderFrame();
    EXPECT_EQ(builder.getRequestCount(), requests);
    // The log is not cleared between frames: 4 shapes in 3 frames.
    EXPECT_EQ(draws.size(), 12u);

    // A view setting that enters the keys fetches every shader once more.
    state.fogMode = 1;
    renderFrame();
    EXPECT_EQ(builder.getRequestCount(), requests + 4);
}

TEST_F(SceneRendererDrawTest, RefractiveShapesAreDrawnAfterTheWindowIsCopiedWhenThePassAsks) {
    KeyedMaterial* const plain = opaqueMaterial();
    // material() passes desc as it stands at the call, so this must come after plain is made and
    // before refracting.
    desc.hasRefractionMap = true;
    KeyedMaterial* const refracting = opaqueMaterial(ShaderKeyRefractionMap);
    BkShape& solid = addShape({0, 0, -10}, {plain});
    BkShape& glass = addShape({0, 0, -20}, {refracting});
    // The cases below rest on this flag, which the test does not set itself: it follows from
    // giving the shape the refracting material.
    ASSERT_TRUE(glass.hasFlags(BkShape::NodeFlagRefractive));
    struct Case {
        u32 flags;
        u32 glassDraws;
        u32 copies;
    };
    // The main pass copies the window and draws the glass, the inline flag draws it without a
    // copy, and a pass with neither leaves it out.
    const Case cases[] = {{RenderPass::MainPassFlags, 1, 1},
                          {RenderPassLit | RenderPassRefractiveInline, 1, 0},
                          {RenderPassLit, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The new pass comes with a new camera, which has to be aimed again before rendering.
        pass = std::make_unique<RenderPass>(state, c.flags, 0, nullptr);
        lookFrom(pass->camera, {0, 0, 0});
        draws.clear();
        device.calls.clear();
        renderFrame();
        EXPECT_EQ(drawsOf(solid), 1u);
        EXPECT_EQ(drawsOf(glass), c.glassDraws);
        EXPECT_EQ(callCount(device, "copyRenderTarget"), c.copies);
        // Without a copy there is no order to check, and in the last case no glass draw either.
        if (c.copies == 0) continue;
        // The copy lies between the draws of the solid and of the glass shape.
        EXPECT_EQ(draws.back().geometry, glass.getGeometry());
        const auto copy = std::find(device.calls.begin(), device.calls.end(), "copyRenderTarget");
        EXPECT_EQ(std::count(copy, device.calls.end(), "drawIndexedPrimitive"), 0);
    }
}

TEST_F(SceneRendererDrawTest, AFrameDrawsEachShapeInTheStagesItsLightSetsAllow) {
    const MaterialSortKey opaque = stageKey(ShaderKeyAmbient);
    const MaterialSortKey blended = stageKey(ShaderKeyAlphaBlended);
    // One material has a key in all four stages, so the number of draws of a shape tells how many
    // stage and light set pairs it went through.
    KeyedMaterial* const m =
        material({{MaterialPassOpaque, opaque},
                  {MaterialPassSubsequentOpaque, opaque | ShaderKeySubsequentPass},
                  {MaterialPassBlended, blended},
                  {MaterialPassSubsequentBlended, blended | ShaderKeySubsequentPass}});
    // Lights without shadows are paired into light sets, and at most four reach a shape.
    // Stages 2 and 5 draw the first set (unlit without any), stages 3 and 6 each further one.
    struct Case {
        u32 lights;
        u32 draws;
    };
    // Three lights make two sets: the first is drawn in stages 2 and 5, the second in 3 and 6,
    // which gives 4 draws. Six lights are cut to four, again two sets and 4 draws. Without lights
    // the two first-set stages still draw.
    const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {6, 4}};
    std::vector<const BkShape*> shapes;
    for (u32 i = 0; i < std::size(cases); ++i) {
        // Shapes lie 10 apart, while a shape of radius 1 and a light of range 1 reach only 2
        // together, so no light touches a neighbouring shape.
        const Vector3 position = {0.0f, 0.0f, -20.0f - 10.0f * static_cast<f32>(i)};
        shapes.push_back(&addShape(position, {m}));
        LightSourceDesc lightDesc;
        lightDesc.range = 1.0f; // reaches this shape only
        for (u32 k = 0; k < cases[i].lights; ++k) {
            auto* const light = new LightSource("lamp", lightDesc);
            light->setTranslation(position);
            root.addChild(light, AppendChildIndex);
        }
    }
    // The second frame must give the same counts, which it would not if light sets piled up from
    // frame to frame.
    for (u32 frame = 0; frame < 2; ++frame) {
        draws.clear();
        renderFrame();
        for (u32 i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].lights);
            EXPECT_EQ(drawsOf(*shapes[i]), cases[i].draws);
        }
    }
}

TEST_F(SceneRendererDrawTest, ShownBoundsAddEachVisibleShapeAndLightOnce) {
    state.showBounds = true;
    state.debugDraw.categoryMask = DebugDrawBounds | DebugDrawLights;
    addShape({0, 0, -10}, {opaqueMaterial()}, 2.0f);
    addShape({0, 0, 10}, {opaqueMaterial()}, 2.0f); // behind: not shown
    LightSourceDesc lightDesc;
    lightDesc.range = 3.0f;
    auto* const light = new LightSource("lamp", lightDesc);
    light->setTranslation({0, 0, -30});
    root.addChild(light, AppendChildIndex);
    renderFrame();
    // A sphere of radius 2 has 16 segments per circle, the light's of radius 3 has 24, plus
    // the point of a point light.
    EXPECT_EQ(state.debugDraw.getLines().size(), (3 * 16 + 3 * 24) * 14u);
    EXPECT_EQ(state.debugDraw.getPoints().size(), 7u);

    // Removes the first frame's lines, so that any found at the end were added by the second. The
    // category mask stays set, which leaves showBounds as the only switch tested.
    state.debugDraw.clear();
    state.showBounds = false;
    renderFrame();
    EXPECT_TRUE(state.debugDraw.getLines().empty());
}

} // namespace

namespace {

// The material also has an opaque key, which a shadow pass must not use. Bit 17 keeps the depth
// stage's key different from that of the shadow map stage.
TEST_F(SceneRendererDrawTest, AShadowPassDrawsTheCastersInTheStageOfItsMap) {
    KeyedMaterial* const m = material({{MaterialPassShadowMap, stageKey(ShaderKeyDepthVis)},
                                       {MaterialPassDepth, stageKey(ShaderKeyDepthVis | 1u << 17)},
                                       {MaterialPassOpaque, stageKey(0)}});
    BkShape& caster = addShape({0, 0, -10}, {m});
    caster.setShapeFlags(caster.getShapeFlags() | ShapeFlagCastsShadows);
    // In view and of the same material as the caster, but without the flag, so only the flag can
    // keep it out.
    BkShape& other = addShape({2, 0, -10}, {m});
    RenderPass& shadow = *pass->shadowPass;
    // SetUp aims only the main pass's camera; the shadow pass has its own.
    lookFrom(shadow.camera, {0, 0, 0});
    struct Case {
        u32 flags;
        u32 stage;
    };
    for (const Case c : {Case{RenderPass::ShadowPassFlags, MaterialPassDepth},
                         Case{RenderPass::ShadowPassFlags | RenderPassDirectionalShadowMap,
                              MaterialPassShadowMap}}) {
        shadow.flags = c.flags;
        draws.clear();
        // renderFrame would render the main pass, so the node update and the view are called
        // separately here.
        renderer.updateDirtyNodes();
        renderer.renderView(shadow);
        ASSERT_EQ(draws.size(), 1u) << c.flags;
        EXPECT_EQ(draws[0].geometry, caster.getGeometry());
        EXPECT_EQ(drawsOf(other), 0u);
        const PassRenderEntry& entry =
            caster.getRenderObject()->getSubset(1, 0).getPassEntries(c.stage)[0];
        // The bound program must be the one filed under the expected stage, which shows that the
        // pass flags selected that stage.
        EXPECT_EQ(draws[0].vertexProgram, entry.vertexShader->deviceShader);
        EXPECT_TRUE(shadow.visibleShapes.empty());
    }
    EXPECT_TRUE(device.clears.empty()); // the caller begins the shadow map's target
}

} // namespace
