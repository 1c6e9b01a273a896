/*
 * Drives a ViewportRenderer against a null device that writes each call down as text, then
 * compares the text in order. A test gives viewports a root and a camera, calls renderFrame with a
 * window size, and reads the device's list or the renderer's counters and matrices. The active
 * scene root is static and outlives a test, so the fixture resets it. The later tests cover
 * projection between world and window, and what the viewports keep when a node they point at is
 * deleted.
 */
#include "base/3d/null/NullRenderDevice.h"
#include "base/app/ViewportRenderer.h"
#include "base/core/UpdateableRendered.h"
#include "base/scene/Camera.h"
#include "base/scene/TransformGroup.h"
#include "support/RecordingLogSink.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Records the calls the viewport renderer makes of a device.
class ViewportRecordingDevice : public NullRenderDevice {
public:
    // The clear depth is cut to a whole number, so 1.0f reads "1". The clear colour and the
    // scissor flag are left out of the text, so no expectation here notices a change in them.
    void beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                           const f32* clearColor, f32 clearDepth, bool scissored) override {
        calls.push_back("begin " + rect(x, y, width, height) + " flags " +
                        std::to_string(clearFlags) + " depth " +
                        std::to_string(static_cast<int>(clearDepth)));
        // The base class still gets this call; the overrides below only record theirs.
        NullRenderDevice::beginRenderWindow(x, y, width, height, clearFlags, clearColor, clearDepth,
                                            scissored);
    }
    void setViewport(i32 x, i32 y, i32 width, i32 height) override {
        calls.push_back("viewport " + rect(x, y, width, height));
    }
    // The eye is written as its enum number, which is what the stereo test compares.
    void setStereoEye(StereoEye eye) override { calls.push_back("eye " + std::to_string(eye)); }
    void enableDepthTest() override { calls.push_back("depth"); }
    void disableDepthTest() override { calls.push_back("no depth"); }

    static std::string rect(i32 x, i32 y, i32 width, i32 height) {
        return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
               std::to_string(height);
    }

    // Grows over all frames of a test and is never emptied, so a test that renders twice must
    // expect the calls of both frames.
    std::vector<std::string> calls;
};

class ViewportRendererTest : public testing::Test {
protected:
    // setRootNode(0, ...) stores a pointer to the fixture's root in static state. Without this
    // reset the pointer would outlive the node and reach the next test.
    void TearDown() override { RawTransformGroup::setSceneRoot(nullptr); }

    // Viewports 0 and 3 side by side, each with the root and the camera.
    void showTwoViews() {
        // Viewport 0 goes first because its root becomes the active one, and a different root for
        // another viewport is refused.
        renderer.setRootNode(0, &root);
        renderer.setRootNode(3, &root);
        renderer.setCamera(0, &camera);
        renderer.setCamera(3, &camera);
        // The numbers are x, y, width and height as fractions of the window. In a 640 by 480
        // window the second view would start at 320,120 and be 320 by 360.
        renderer.setViewport(0, 0.0f, 0.0f, 0.5f, 1.0f);
        renderer.setViewport(3, 0.5f, 0.25f, 0.5f, 0.75f);
    }

    // Members are destroyed in reverse order. The device comes first so that it outlives the
    // renderer holding its address; the nodes come last, so they go while the renderer can still
    // drop its pointers to them.
    ViewportRecordingDevice device;
    ViewportRenderer renderer{&device, nullptr};
    TransformGroup root{"RootNode"};
    TransformGroup otherRoot{"other"};
    Camera camera{"camera", 60.0f, 1.0f, 100.0f};
};

TEST_F(ViewportRendererTest, OnlyViewportZeroChoosesTheRoot) {
    RecordingLogSink log;
    renderer.setRootNode(0, &root);
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), &root);
    renderer.setRootNode(1, &root);   // the same root: fine
    renderer.setRootNode(2, nullptr); // clearing: fine
    EXPECT_EQ(log.joined(), "");
    // A root other than the active one is refused with a warning, and viewport 1 keeps the root it
    // had.
    renderer.setRootNode(1, &otherRoot);
    EXPECT_EQ(log.joined(),
              "Warning: Setting different root nodes per viewport is not supported.\n");
    EXPECT_EQ(renderer.getRootNode(1), &root);
    EXPECT_EQ(renderer.getRootNode(2), nullptr);
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), &root);
    // A new root of viewport 0 becomes the active root.
    renderer.setRootNode(0, &otherRoot);
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), &otherRoot);
    // An index beyond the viewports is ignored when setting and gives null when reading.
    renderer.setRootNode(9, &root); // no such viewport
    EXPECT_EQ(renderer.getRootNode(9), nullptr);
}

TEST_F(ViewportRendererTest, WithoutACameraTheFrameOnlyClearsTheWindow) {
    // A view needs both a root and a camera. The first frame has only the root, the second only
    // the camera, and each falls back to one clear of the whole window.
    renderer.setRootNode(0, &root);
    renderer.renderFrame(640, 480, 4.0f / 3.0f);
    renderer.setCamera(0, &camera);
    renderer.setRootNode(0, nullptr);
    renderer.renderFrame(640, 480, 4.0f / 3.0f);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"begin 0,0,640,480 flags 3 depth 1",
                                                      "begin 0,0,640,480 flags 3 depth 1"}));
    // Frames without a view leave this counter alone, while the context's frame number checked
    // below still moves on.
    EXPECT_EQ(renderer.getFrameCount(), 0u);
    // What draws onto the window still sees a new frame of the window's size each time.
    const RenderContext context = renderer.getRenderContext();
    // The context is fetched once and read again after the next frame. It must show the renderer's
    // current frame and size, not those of the moment it was fetched.
    const u32 firstFrame = context.getFrameNumber();
    EXPECT_EQ(context.getTargetWidth(), 640u);
    renderer.renderFrame(320, 200, 1.6f);
    EXPECT_NE(context.getFrameNumber(), firstFrame);
    EXPECT_EQ(context.getTargetWidth(), 320u);
    EXPECT_EQ(context.getTargetHeight(), 200u);
    EXPECT_EQ(context.getDevice(), &device);
}

TEST_F(ViewportRendererTest, EachViewportGetsItsPixelRectangle) {
    showTwoViews();
    // The odd width shows the rounding: half of 801 is 400.5, cut to 400 for both the start and
    // the width. The views cover columns 0 to 799, and the last column belongs to neither. The
    // closing call sets the viewport back to the full window.
    renderer.renderFrame(801, 600, 801.0f / 600.0f);
    // Each view is cleared (scissored) to the render state's colour before it is drawn, and
    // the debug drawing (its no-depth lists between "no depth" and "depth") comes on top.
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"viewport 0,0,400,600", "depth",
                                        "begin 0,0,400,600 flags 3 depth 1", "no depth", "depth",
                                        "viewport 400,150,400,450", "depth",
                                        "begin 400,150,400,450 flags 3 depth 1", "no depth",
                                        "depth", "viewport 0,0,801,600"}));
    const Viewport* const v = renderer.getViewport(3);
    EXPECT_EQ(v->pixelX, 400);
    EXPECT_EQ(v->pixelY, 150);
    EXPECT_EQ(v->pixelWidth, 400);
    EXPECT_EQ(v->pixelHeight, 450);
    EXPECT_EQ(renderer.getFrameCount(), 1u);
    // Scene passes count drawn views, so one frame with two viewports gives 2.
    EXPECT_EQ(renderer.getScenePassCount(), 2u);
}

// Counts its calls (terrain textures, detail and foliage cells are such updateables).
class CountingUpdateable : public UpdateableRendered {
public:
    CountingUpdateable() { setRenderedUpdateRegistered(this, registered, true); }
    // Takes the object off the update list before it dies, so that a later frame cannot call it.
    ~CountingUpdateable() override { setRenderedUpdateRegistered(this, registered, false); }
    void updateRendered(f32, const CameraState&) override { ++calls; }
    bool registered = false;
    int calls = 0;
};

// A dedicated server's frames: the scene's per-frame updates that the game reads run (the
// audio timer counts the frame); nothing is drawn, nor are the updates that only drawing needs
// made, which a drawn frame makes once.
TEST_F(ViewportRendererTest, WithoutSceneDrawingTheSceneIsUpdatedButNotDrawn) {
    showTwoViews();
    const CountingUpdateable updateable;
    renderer.setSceneDrawing(false);
    // The last argument is the frame time, which the audio timer adds up: one frame of 40 gives
    // 40.
    renderer.renderFrame(801, 600, 801.0f / 600.0f, 40.0f);
    // The viewport rectangles are still set and restored, but there is no clear, no depth switch
    // and no debug drawing.
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"viewport 0,0,400,600", "viewport 400,150,400,450",
                                        "viewport 0,0,801,600"}));
    EXPECT_EQ(renderer.getScenePassCount(), 0u);
    EXPECT_FLOAT_EQ(renderer.getAudioTimer(), 40.0f);
    EXPECT_EQ(updateable.calls, 0);
    renderer.setSceneDrawing(true);
    renderer.renderFrame(801, 600, 801.0f / 600.0f, 40.0f);
    // One call for a frame with two drawn viewports: the update runs per frame, not per view. The
    // undrawn frame before it is not made up for.
    EXPECT_EQ(updateable.calls, 1);
}

TEST_F(ViewportRendererTest, StereoDrawsEachViewportOncePerEye) {
    renderer.setRootNode(0, &root);
    renderer.setCamera(0, &camera);
    renderer.setStereo(true);
    // With the eyes inverted, eye 2 is drawn before eye 1. Each eye clears the rectangle for
    // itself.
    renderer.setInvertStereo(true);
    renderer.renderFrame(100, 100, 1.0f);
    // The debug drawing comes once, after both eyes.
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"viewport 0,0,100,100", "depth", "eye 2",
                                        "begin 0,0,100,100 flags 3 depth 1", "eye 1",
                                        "begin 0,0,100,100 flags 3 depth 1", "no depth", "depth",
                                        "viewport 0,0,100,100"}));
    // Each eye is a scene pass of its own, so one viewport gives 2. The camera is not moved in
    // this test, so the position checked next is the eye's offset alone.
    EXPECT_EQ(renderer.getScenePassCount(), 2u);
    // The second eye sits half the eye separation to the other side.
    EXPECT_FLOAT_EQ(renderer.getCameraPosition().x, -0.05f);
}

TEST_F(ViewportRendererTest, ProjectAndUnprojectUseTheLastFramesView) {
    root.addChild(&camera, Node::NotFound);
    camera.setTranslation({1.0f, 2.0f, 3.0f});
    renderer.setRootNode(0, &root);
    renderer.setCamera(0, &camera);
    renderer.renderFrame(640, 480, 640.0f / 480.0f);
    // The camera leaves the tree before anything is projected: project and unProject work from the
    // matrices of the last frame and need no camera in the scene. Unlinking also keeps the two
    // fixture members from being tied together when they are destroyed.
    camera.unlink();

    // The camera looks along its negative z axis: a point ahead lands in the middle.
    const Vector3 ahead = renderer.project({1.0f, 2.0f, -7.0f});
    // The point has the camera's x and y and lies 10 units ahead of it, so it falls on the centre
    // of 640 by 480. Being between the near plane 1 and the far plane 100, its depth lies strictly
    // between 0 and 1.
    EXPECT_NEAR(ahead.x, 320.0f, 1e-3f);
    EXPECT_NEAR(ahead.y, 240.0f, 1e-3f);
    EXPECT_GT(ahead.z, 0.0f);
    EXPECT_LT(ahead.z, 1.0f);
    // Seen from the camera at 1,2,3 this point is 1.5 to the right, 1 down and 23 ahead. Window y
    // grows upwards, so a lower point has a smaller y.
    const Vector3 world = {2.5f, 1.0f, -20.0f};
    const Vector3 window = renderer.project(world);
    EXPECT_GT(window.x, 320.0f); // to the right
    EXPECT_LT(window.y, 240.0f); // and below
    const Vector3 back = renderer.unProject(window);
    EXPECT_NEAR(back.x, world.x, 1e-3f);
    EXPECT_NEAR(back.y, world.y, 1e-3f);
    // The tolerance is wider along the view: perspective squeezes far depths together, so a tiny
    // error in window z becomes a larger one in world z.
    EXPECT_NEAR(back.z, world.z, 1e-2f);
}

TEST_F(ViewportRendererTest, ProjectAndUnprojectAgreeWithGlm) {
    root.addChild(&camera, Node::NotFound);
    camera.setTranslation({1.0f, 2.0f, 3.0f});
    // Turning about all three axes makes a transposed matrix or a wrong multiplication order show
    // up in the results.
    camera.setRotation({0.2f, -0.4f, 0.1f});
    renderer.setRootNode(0, &root);
    renderer.setCamera(0, &camera);
    renderer.renderFrame(640, 480, 640.0f / 480.0f);
    // glm reads the sixteen floats column by column, so the engine's matrices must be stored that
    // way to be passed on unchanged.
    const glm::mat4 view = glm::make_mat4(renderer.getViewMatrix().m);
    const glm::mat4 projection = glm::make_mat4(renderer.getProjectionMatrix().m);
    const glm::vec4 viewport(0.0f, 0.0f, 640.0f, 480.0f);
    for (const Vector3& point : {Vector3{1.0f, 2.0f, -7.0f}, Vector3{-4.0f, 5.0f, -30.0f},
                                 Vector3{10.0f, -3.0f, -50.0f}}) {
        const Vector3 window = renderer.project(point);
        const glm::vec3 expected =
            glm::project(glm::vec3(point.x, point.y, point.z), view, projection, viewport);
        EXPECT_NEAR(window.x, expected.x, 1e-2f);
        EXPECT_NEAR(window.y, expected.y, 1e-2f);
        // Depth runs from 0 to 1 rather than over hundreds of pixels, hence the much tighter
        // tolerance.
        EXPECT_NEAR(window.z, expected.z, 1e-5f);
        // Both sides start from the engine's own window point, so an error made by project does
        // not count against unProject.
        const Vector3 world = renderer.unProject(window);
        const glm::vec3 back = glm::unProject(glm::vec3(window.x, window.y, window.z), view,
                                              projection, viewport);
        EXPECT_NEAR(world.x, back.x, 1e-2f);
        EXPECT_NEAR(world.y, back.y, 1e-2f);
        EXPECT_NEAR(world.z, back.z, 1e-2f);
    }
    camera.unlink();
}

TEST_F(ViewportRendererTest, ViewportsForgetDeletedCamerasAndRoots) {
    // These nodes live on the heap so that the test can delete them while the viewports still
    // point at them.
    auto* const scene = new TransformGroup("scene");
    auto* const eye = new Camera("eye", 60.0f, 1.0f, 100.0f);
    scene->addChild(eye, Node::NotFound);
    renderer.setRootNode(0, scene);
    renderer.setCamera(0, eye);
    renderer.setCamera(3, eye);
    renderer.setCamera(3, &camera); // eye stays watched for viewport 0
    // Only viewport 0 still shows this camera, so only its pointer becomes null; viewport 3 keeps
    // the one it was given since.
    delete eye;
    EXPECT_EQ(renderer.getViewport(0)->camera, nullptr);
    EXPECT_EQ(renderer.getViewport(3)->camera, &camera);
    renderer.setCamera(0, &camera);
    delete scene;
    EXPECT_EQ(renderer.getRootNode(0), nullptr);
    renderer.renderFrame(640, 480, 640.0f / 480.0f); // nothing left to draw: only a clear
    EXPECT_EQ(device.calls.back(), "begin 0,0,640,480 flags 3 depth 1");
    renderer.setCamera(0, nullptr);
    renderer.setCamera(3, nullptr);
}

} // namespace
