/*
 * Drives the scene renderer's single instance through pending lists, culling grids, audio updates
 * and whole frames, and checks how render passes and render texture classes are chosen. The
 * fixture's helpers attach nodes to a scene root, so that moving them puts them on a pending list;
 * updateDirtyNodes then empties the lists and brings the grids up to date. The effect on sound and
 * drawing is read from recording devices. The lists and the scene root outlive a test, so the
 * fixture resets them on both sides of it.
 */
#include "base/scenerender/SceneRenderer.h"

#include "base/3d/IRenderWindow.h"
#include "base/app/ViewportRenderer.h"
#include "base/core/UpdateableRendered.h"
#include "base/render/AudioUpdateState.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scene/AudioSource.h"
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/scene/Sample.h"
#include "base/scene/ShapeFixtures.h"
#include "base/scene/TransformGroup.h"
#include "support/RecordingAudioSource.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A node kind with a culling entry, queueing itself as lights and audio sources do.
class QueueingNode : public TransformGroup {
public:
    QueueingNode() : TransformGroup("light") {}
    ~QueueingNode() override { SceneRenderer::getInstance().remove(PendingLightSources, this); }
    void markDirty(u32 mask, u32 mode) override {
        TransformGroup::markDirty(mask, mode);
        // Other kinds of dirtiness leave the culling entry as it is. The node is marked before it
        // is offered to queue(), which itself decides whether the node counts.
        if (mask & (DirtyTransform | DirtyVisibility)) {
            setFlags(NodeFlagCullingEntryDirty | NodeFlagBoundsDirty, true);
            SceneRenderer::getInstance().queue(PendingLightSources, this, NodeFlagQueued);
        }
    }
};

// Notes what the frame start hands to the scene's rendered updateables.
class RecordingUpdateable : public UpdateableRendered {
public:
    // Keeps the camera's address and not a copy, so that a test can tell whose camera was handed
    // over.
    void updateRendered(f32 frameTime, const CameraState& camera) override {
        frameTimes.push_back(frameTime);
        cameras.push_back(&camera);
    }
    std::vector<f32> frameTimes;
    std::vector<const CameraState*> cameras;
};

SceneRenderer& sceneRenderer() { return SceneRenderer::getInstance(); }

std::vector<ScenegraphNode*>& pendingList(PendingListKind kind) {
    return sceneRenderer().getList(kind);
}

// A scene root with the renderer's lists empty before and after each test.
class SceneRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearLists();
        RawTransformGroup::setSceneRoot(&root);
    }
    // Members are destroyed after TearDown, so the scene root is reset while root still exists.
    // Clearing the lists drops the pointers to nodes still queued when the test ended.
    void TearDown() override {
        RawTransformGroup::setSceneRoot(nullptr);
        clearLists();
    }
    static void clearLists() {
        for (u32 kind = 0; kind < PendingListCount; ++kind)
            pendingList(static_cast<PendingListKind>(kind)).clear();
    }

    template <typename T> T* add(T* node) {
        root.addChild(node, AppendChildIndex);
        return node;
    }
    LightSource* addLight(const Vector3& at) {
        LightSourceDesc desc;
        desc.range = 5.0f;
        LightSource* const light = add(new LightSource("light", desc));
        light->setTranslation(at);
        return light;
    }
    // The sample takes over the recorder, so its raw pointer has to be read before the move. What
    // comes back through device is not owned by the caller and is good only while the sample keeps
    // its source.
    AudioSource* addAudioSource(const Vector3& at, RecordingAudioSource** device = nullptr) {
        auto* const sample = new Sample("sample");
        auto recorder = std::make_unique<RecordingAudioSource>();
        if (device != nullptr) *device = recorder.get();
        sample->setSource(std::move(recorder));
        AudioSource* const source = add(new AudioSource("source", sample, 20.0f, 5.0f, 1.0f, 0));
        source->setTranslation(at);
        return source;
    }

    TransformGroup root{"root"};
};

} // namespace

TEST_F(SceneRendererTest, NodesQueueOnceAndOnlyWhenTheyCount) {
    std::vector<ScenegraphNode*>& list = pendingList(PendingLightSources);
    QueueingNode* const light = new QueueingNode;
    RawTransformGroup::setSceneRoot(nullptr);

    // Neither visible below the root nor in a culling grid: no change queues it.
    light->setTranslation({1, 0, 0});
    EXPECT_TRUE(list.empty());

    RawTransformGroup::setSceneRoot(&root);
    root.addChild(light, AppendChildIndex);
    light->setTranslation({2, 0, 0});
    EXPECT_EQ(list, std::vector<ScenegraphNode*>{light});
    EXPECT_TRUE(light->hasFlags(NodeFlagQueued | NodeFlagCullingEntryDirty));

    // A node deleted while queued leaves the list.
    delete light;
    EXPECT_TRUE(list.empty());
}

TEST_F(SceneRendererTest, AShapeMovedTwiceInAFrameIsUpdatedOnce) {
    BkShape* const shape = add(new BkShape("shape", new SphereGeometry(1.0f)));
    // Empties what adding the shape queued, so that the list checked below shows the two moves
    // alone.
    sceneRenderer().updateDirtyNodes();
    shape->setTranslation({10, 0, 0});
    shape->setTranslation({20, 0, 0});
    EXPECT_EQ(pendingList(PendingShapes), std::vector<ScenegraphNode*>{shape});

    sceneRenderer().updateDirtyNodes();
    EXPECT_TRUE(pendingList(PendingShapes).empty());
    EXPECT_FALSE(shape->hasFlags(NodeFlagQueued));
    EXPECT_TRUE(foundInGrid(sceneRenderer().shapeGrid, {20, 0, 0}, shape));
    EXPECT_FALSE(foundInGrid(sceneRenderer().shapeGrid, {10, 0, 0}, shape));
}

TEST_F(SceneRendererTest, ALightDeletedWhileQueuedIsSkipped) {
    LightSource* const first = addLight({0, 0, 0});
    LightSource* const second = addLight({100, 0, 0});
    LightSource* const third = addLight({200, 0, 0});
    ASSERT_EQ(pendingList(PendingLightSources),
              (std::vector<ScenegraphNode*>{first, second, third}));

    delete first; // the last light takes its place
    // Removal fills the gap with the last entry instead of shifting the rest: in {first, second,
    // third} slot 0 gets third and the list shrinks to two. Order is not kept, but both remaining
    // lights must still be filed.
    EXPECT_EQ(pendingList(PendingLightSources), (std::vector<ScenegraphNode*>{third, second}));
    sceneRenderer().updateDirtyNodes();
    EXPECT_TRUE(foundInGrid(sceneRenderer().lightGrid, {100, 0, 0}, second));
    EXPECT_TRUE(foundInGrid(sceneRenderer().lightGrid, {200, 0, 0}, third));
    EXPECT_TRUE(pendingList(PendingLightSources).empty());
}

TEST_F(SceneRendererTest, OnlyTheFirst64AudibleSourcesAreUpdated) {
    std::vector<AudioSource*> sources;
    for (int i = 0; i < 65; ++i) sources.push_back(addAudioSource({0, 0, 0}));
    sceneRenderer().updateDirtyNodes();
    RenderState state(nullptr, nullptr);
    AudioUpdateState audio(state);
    sceneRenderer().updateAudioSources(audio);
    // Counts how many sources started and not which, so the order in which they are visited does
    // not matter.
    EXPECT_EQ(std::count_if(sources.begin(), sources.end(),
                            [](const AudioSource* s) { return s->isStarted(); }),
              64);
    EXPECT_EQ(audio.audibleIds.size(), 64u);
}

TEST_F(SceneRendererTest, ASourceOutOfHearingRangeStopsAndStartsAgainFromTheBeginning) {
    RecordingAudioSource* device = nullptr;
    AudioSource* const source = addAudioSource({0, 0, 0}, &device);
    AudioSource* const deleted = addAudioSource({0, 0, 0});
    sceneRenderer().updateDirtyNodes();
    RenderState state(nullptr, nullptr);
    AudioUpdateState audio(state);
    // Setting up may already have stopped the device, so the steps compare the stops added after
    // this point.
    const int stopsBefore = device->stops;

    // Plays and stops are running totals, not counts per step. Over the five steps plays goes 1,
    // 1, 1, 1, 2 and stops 0, 0, 1, 1, 1, so a repeated start or stop shows at the step that
    // caused it.
    struct Step {
        Vector3 listener;
        bool deleteOther;
        size_t plays;
        int stops;
        bool started;
    };
    const Step steps[] = {
        {{0, 0, 0}, false, 1, 0, true},   // heard: starts
        {{5, 0, 0}, true, 1, 0, true},    // still heard: moves only
        {{500, 0, 0}, false, 1, 1, false}, // out of range: stopped
        {{600, 0, 0}, false, 1, 1, false}, // still out: nothing more
        {{0, 0, 0}, false, 2, 1, true},   // back: starts again
    };
    for (const Step& step : steps) {
        if (step.deleteOther) delete deleted; // its id is resolved and skipped
        state.cameraPosition = step.listener;
        sceneRenderer().updateAudioSources(audio);
        EXPECT_EQ(device->plays.size(), step.plays);
        EXPECT_EQ(device->stops - stopsBefore, step.stops);
        EXPECT_EQ(source->isStarted(), step.started);
    }
    EXPECT_EQ(device->plays.back().offset, 0.0f);
}

TEST_F(SceneRendererTest, TheAudioTimerUpdatesSourcesOnlyAbove100Milliseconds) {
    RecordingRenderDevice device;
    ViewportRenderer renderer(&device, nullptr);
    Camera camera{"camera", 60.0f, 1.0f, 100.0f};
    renderer.setRootNode(0, &root);
    renderer.setCamera(0, &camera);
    AudioSource* const source = addAudioSource({0, 0, 0});

    // The frame time of 1 takes the timer from 99 to exactly 100, which is not yet above the
    // limit. The next frame makes it 101: the sources are updated and the timer is left at 1, the
    // amount above 100.
    renderer.setAudioTimer(99.0f);
    renderer.renderFrame(640, 480, 640.0f / 480.0f, 1.0f);
    EXPECT_FALSE(source->isStarted());
    EXPECT_EQ(renderer.getAudioTimer(), 100.0f);
    renderer.renderFrame(640, 480, 640.0f / 480.0f, 1.0f);
    EXPECT_TRUE(source->isStarted());
    EXPECT_EQ(renderer.getAudioTimer(), 1.0f);
    // The camera is declared after the renderer and so destroyed first; detaching it keeps the
    // renderer from holding a pointer to it.
    renderer.setCamera(0, nullptr);
    renderer.setRootNode(0, nullptr);
}

TEST_F(SceneRendererTest, TheFrameStartsWithANewStampAndZeroedCountersAndClearsEachView) {
    RecordingRenderDevice device;
    RenderWindowDesc desc;
    const std::unique_ptr<IRenderWindow> window(device.createRenderWindow(desc));
    ViewportRenderer renderer(&device, nullptr);
    Camera camera{"camera", 60.0f, 1.0f, 100.0f};
    renderer.setRootNode(0, &root);
    renderer.setCamera(0, &camera);
    renderer.setViewport(0, 0.0f, 0.0f, 0.5f, 1.0f);
    RenderState& state = renderer.getRenderState();
    state.statistics[StatObjects] = 7;
    state.clearColor[0] = 0.5f;
    camera.setTranslation({1, 2, 3});

    RecordingUpdateable updateable;
    renderedUpdateables.push_back(&updateable);
    renderer.setViewport(1, 0.5f, 0.0f, 0.5f, 1.0f);
    renderer.setRootNode(1, &root);
    renderer.setCamera(1, &camera);
    renderer.renderFrame(640, 480, 640.0f / 480.0f, 16.0f);
    // The list is shared and updateable is a local, so its pointer has to leave the list before
    // the test returns.
    std::erase(renderedUpdateables, &updateable);
    // Once per frame, with the first view's camera.
    EXPECT_EQ(updateable.frameTimes, std::vector<f32>{16.0f});
    EXPECT_EQ(updateable.cameras, std::vector<const CameraState*>{&renderer.getMainPass().camera});
    EXPECT_EQ(state.frameStamp, 1u);
    EXPECT_EQ(state.statistics[StatObjects], 0u);
    EXPECT_EQ(state.cameraPosition.x, 1.0f);
    EXPECT_EQ(state.cameraPosition.z, 3.0f);
    // The main pass serves one view after the other, so after the frame its camera holds the
    // values of view 1: x = 0.5 * 640 = 320 and width = 0.5 * 640 = 320. View 0 would have left x
    // at 0.
    const CameraState& view = renderer.getMainPass().camera;
    EXPECT_EQ(view.cullingBody, &view.frustum);
    EXPECT_EQ(view.position[1], 2.0f);
    EXPECT_EQ(view.viewportX, 320u);
    EXPECT_EQ(view.viewportWidth, 320u);
    // Each view is cleared to the clear colour.
    ASSERT_EQ(device.clears.size(), 2u);
    for (const RecordedClear& clear : device.clears) {
        EXPECT_EQ(clear.flags, u32{ClearColor | ClearDepth});
        EXPECT_EQ(clear.color[0], 0.5f);
    }
    EXPECT_EQ(sceneRenderer().getCurrentPassDepth(), 0u);
    for (u32 v = 0; v < 2; ++v) {
        renderer.setCamera(v, nullptr);
        renderer.setRootNode(v, nullptr);
    }
}

TEST(RenderPassTest, SubPassesFollowFlagsAndDepth) {
    RenderState state(nullptr, nullptr);
    struct Case {
        u32 flags, depth;
        u32 expectedFlags;
        bool shadow, reflection, lists;
    };
    // Bit 0x80 is dropped at depth 0 and kept at depth 1, although each case passes a null parent,
    // so the depth decides and not the pointer. At depth 2 the bits 0x05 go as well, 0x0F becoming
    // 0x0A, and with them both sub-passes.
    const Case cases[] = {
        {0x0F, 0, 0x0F, true, true, true},
        {0x8F, 0, 0x0F, true, true, true}, // parent distances need a parent
        {0x0F, 1, 0x0F, true, true, true},
        {0x0F, 2, 0x0A, false, false, true}, // no deeper sub-passes
        {0xB0, 1, 0xB0, false, false, false},
        {0x12, 1, 0x12, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SCOPED_TRACE(c.depth);
        const RenderPass pass(state, c.flags, c.depth, nullptr);
        EXPECT_EQ(pass.flags, c.expectedFlags);
        EXPECT_EQ(pass.shadowPass != nullptr, c.shadow);
        EXPECT_EQ(pass.reflectionPass != nullptr, c.reflection);
        EXPECT_EQ(pass.renderLists != nullptr, c.lists);
        EXPECT_EQ(pass.queryBuffer.size(), 4096u);
        EXPECT_EQ(pass.camera.shadowGeneration, (c.flags & 0x20) != 0);
    }
    // The main pass builds its sub-passes one level deeper, with the shadow pass pointing back to
    // it. Their flags, 0xB0 and 0x12, are the ones that get no sub-passes in the table above, so
    // the nesting ends there.
    const RenderPass main(state, RenderPass::MainPassFlags, 0, nullptr);
    EXPECT_EQ(main.shadowPass->flags, 0xB0u);
    EXPECT_EQ(main.shadowPass->depth, 1u);
    EXPECT_EQ(main.shadowPass->parent, &main);
    EXPECT_EQ(main.reflectionPass->flags, 0x12u);
    EXPECT_EQ(main.reflectionPass->depth, 1u);
}

TEST(RenderPassTest, RenderTexturesShareTheClassOfThePowerOfTwoBelow) {
    struct Case {
        u32 width;
        bool depth;
        u32 index;
    };
    // The index is the exponent of the power of two at or below the width, less 7, held between 0
    // and 5, plus 6 with depth. 300 falls to 256 = 2^8 and gives 1, or 7 with depth; 9000 falls to
    // 8192 and is held at 5; 64 and 0 end at 0.
    const Case cases[] = {{64, false, 0},   {128, false, 0}, {255, false, 0}, {256, false, 1},
                          {300, false, 1},  {4096, false, 5}, {9000, false, 5}, {300, true, 7},
                          {4096, true, 11}, {0, false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(SceneRenderer::getRenderTextureIndex(c.width, c.depth), c.index) << c.width;
}
