/*
 * Draws one frame by walking the eight viewport slots and skipping those without a camera or a
 * root. For each drawn slot, setupCameraView fills the camera of the shared main pass, and the
 * scene passes and the debug drawing then read it, so the view has to be built before either. The
 * first drawn slot also runs the scene's per-frame updates with its view. Slots hold plain
 * pointers, and a delete listener on each held node empties them when the node goes away.
 */
#include "base/app/ViewportRenderer.h"

#include "base/3d/IRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/app/RenderStats.h"
#include "base/app/StatsOverlayList.h"
#include "base/core/Log.h"
#include "base/core/UpdateableRendered.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/scene/Camera.h"
#include "base/scene/SceneTypes.h"
#include "base/util/FrameTimer.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"
#include "base/util/ProjectionMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

// Upper limit for the far plane of the near shadow projection; a camera with a shorter far clip
// keeps its own.
constexpr f32 NearShadowDistance = 200.0f;
constexpr f32 AudioUpdatePeriod = 100.0f; // milliseconds

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

} // namespace

// The main pass, window camera and audio state are constructed from renderState, so it must stay
// declared before them in the class.
ViewportRenderer::ViewportRenderer(IRenderDevice* renderDevice, TextureFont* font)
    : renderDevice(renderDevice), font(font), renderState(renderDevice, font),
      mainPass(renderState, RenderPass::MainPassFlags, 0, nullptr), windowCamera(renderState),
      audioState(renderState),
      nearShadowViewProjection(identity()) {
    registerStatsOverlay(new RenderStats());
}

// Empties the slots one at a time through updateWatch, so a node held by several slots loses its
// listener with the last of them and cannot call back into a destroyed renderer.
ViewportRenderer::~ViewportRenderer() {
    for (u32 v = 0; v < NumViewports; ++v) {
        setCamera(v, nullptr);
        updateWatch(std::exchange(rootNodes[v], nullptr), nullptr);
    }
}

bool ViewportRenderer::holds(const Node* node) const {
    for (u32 v = 0; v < NumViewports; ++v) {
        if (viewports[v].camera == node || rootNodes[v] == node) return true;
    }
    return false;
}

// Call this after the slot has been overwritten: holds must see the new contents to tell whether
// oldNode is still in use elsewhere.
void ViewportRenderer::updateWatch(Node* oldNode, Node* newNode) {
    if (oldNode == newNode) return;
    // A node is watched once however many slots hold it.
    if (newNode != nullptr) {
        // Removing first avoids a second registration when another slot already holds the node.
        newNode->removeDeleteListener(this);
        newNode->addDeleteListener(this);
    }
    if (oldNode != nullptr && !holds(oldNode)) oldNode->removeDeleteListener(this);
}

// One registration covers all slots, so every camera and root slot has to be searched here.
void ViewportRenderer::onNodeDeleted(Node* node) {
    for (u32 v = 0; v < NumViewports; ++v) {
        if (viewports[v].camera == node) viewports[v].camera = nullptr;
        if (rootNodes[v] == node) rootNodes[v] = nullptr;
    }
}

void ViewportRenderer::setRootNode(u32 viewport, RawTransformGroup* node) {
    if (viewport >= NumViewports) return;
    if (viewport != 0 && node != nullptr && node != rootNodes[0]) {
        Log::getInstance().writeText(
            "Warning: Setting different root nodes per viewport is not supported.\n");
        // This is null while viewport 0 has no root, and the later viewport then stays undrawn;
        // set viewport 0 first.
        node = rootNodes[0];
    }
    updateWatch(std::exchange(rootNodes[viewport], node), node);
    // setSceneRoot marks the old and the new root when the root changes.
    RawTransformGroup::setSceneRoot(rootNodes[0]);
}

RawTransformGroup* ViewportRenderer::getRootNode(u32 viewport) const {
    return viewport < NumViewports ? rootNodes[viewport] : nullptr;
}

void ViewportRenderer::setCamera(u32 viewport, Camera* camera) {
    if (viewport < NumViewports)
        updateWatch(std::exchange(viewports[viewport].camera, camera), camera);
}

void ViewportRenderer::setViewport(u32 viewport, f32 x, f32 y, f32 width, f32 height) {
    if (viewport >= NumViewports) return;
    Viewport& v = viewports[viewport];
    v.x = x;
    v.y = y;
    v.width = width;
    v.height = height;
}

Viewport* ViewportRenderer::getViewport(u32 viewport) {
    return viewport < NumViewports ? &viewports[viewport] : nullptr;
}

// Uses the matrices of the latest setupCameraView call with the whole window as rectangle. After a
// frame with several viewports that is the last one drawn, and with stereo its second eye.
Vector3 ViewportRenderer::project(const Vector3& point) const {
    Vector3 out;
    projectToViewport(getViewMatrix(), getProjectionMatrix(), windowViewport, point.x, point.y, point.z, out.x, out.y,
                      out.z);
    return out;
}

Vector3 ViewportRenderer::unProject(const Vector3& windowPoint) const {
    Vector3 out;
    unprojectFromViewport(getViewMatrix(), getProjectionMatrix(), windowViewport, windowPoint.x, windowPoint.y,
                          windowPoint.z, out.x, out.y, out.z);
    return out;
}

void ViewportRenderer::setInvertStereo(bool inverted) {
    renderState.firstEye = inverted ? StereoRight : StereoLeft;
    renderState.secondEye = inverted ? StereoLeft : StereoRight;
}

void ViewportRenderer::renderFrame(u32 frameWidth, u32 frameHeight, f32 aspect) {
    renderFrame(frameWidth, frameHeight, aspect, FrameTimer::getInstance().getFrameTime());
}

// Runs before the check for drawable viewports, so the frame stamp also advances when the window
// is only cleared.
void ViewportRenderer::startFrame() {
    ++renderState.frameStamp;
    std::fill(std::begin(renderState.statistics), std::end(renderState.statistics), 0u);
    const EngineManager& engine = EngineManager::getInstance();
    renderState.viewDistanceCoeff = engine.viewDistanceCoeff;
    renderState.lodDistanceCoeff = engine.lodDistanceCoeff;
}

// Needs mainPass.camera already set up for this frame, because the rendered updateables receive
// it.
void ViewportRenderer::updateScene(f32 frameTime) {
    // Terrain level-of-detail textures, detail and foliage cells serve drawing alone.
    if (sceneDrawing) {
        ProfilerScope label(ProfilerLabelId::UpdateRendering);
        for (UpdateableRendered* const updateable : renderedUpdateables)
            updateable->updateRendered(frameTime, mainPass.camera);
    }
    SceneRenderer& sceneRenderer = SceneRenderer::getInstance();
    {
        ProfilerScope label(ProfilerLabelId::UpdateCulling);
        sceneRenderer.updateDirtyNodes();
    }
    ProfilerScope label(ProfilerLabelId::RenderAudio);
    audioTimer += frameTime;
    // Subtracting the period instead of zeroing the timer carries the remainder over. With 16 ms
    // frames the seventh reaches 112, updates and leaves 12; six more reach 108 and update again.
    // A long frame still triggers one update, and the following frames work off the rest.
    if (audioTimer > AudioUpdatePeriod) {
        sceneRenderer.updateAudioSources(audioState);
        audioTimer -= AudioUpdatePeriod;
    }
}

void ViewportRenderer::renderFrame(u32 frameWidth, u32 frameHeight, f32 aspect, f32 frameTime) {
    width = frameWidth;
    height = frameHeight;
    windowCamera.viewportWidth = frameWidth;
    windowCamera.viewportHeight = frameHeight;
    startFrame();
    const bool anyDrawn =
        std::any_of(std::begin(viewports), std::end(viewports), [this](const Viewport& v) {
            // The slot index comes from the element's address, so the lambda must take the
            // viewport by reference; a copy would give a meaningless index.
            return v.camera != nullptr && rootNodes[&v - viewports] != nullptr;
        });
    if (!anyDrawn) {
        const f32 black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        renderDevice->beginRenderWindow(0, 0, static_cast<i32>(frameWidth),
                                        static_cast<i32>(frameHeight), ClearColor | ClearDepth,
                                        black, 1.0f, false);
        // What scripts drew for this frame is not kept for the next one.
        renderState.debugDraw.clear();
        return;
    }
    // Counts frames with at least one drawn viewport, unlike the frame stamp.
    ++frameCount;
    windowViewport[2] = static_cast<f32>(frameWidth);
    windowViewport[3] = static_cast<f32>(frameHeight);

    // Marks the first drawn slot, which need not be slot 0, so the scene updates run once per
    // frame.
    bool first = true;
    for (u32 i = 0; i < NumViewports; ++i) {
        if (viewports[i].camera == nullptr || rootNodes[i] == nullptr) continue;
        renderViewport(viewports[i], aspect, first, frameTime);
        first = false;
    }
    // Back to the full window, since the last viewport may have covered just a part of it.
    renderDevice->setViewport(0, 0, static_cast<i32>(frameWidth), static_cast<i32>(frameHeight));
    renderState.debugDraw.clear();
}

// Pixel values are truncated towards zero. For a 1920 x 1080 window with aspect 16/9 the bracketed
// pixel correction is 1, so a viewport of half the width and full height gets 960 / 1080, about
// 0.89.
void ViewportRenderer::renderViewport(Viewport& v, f32 aspect, bool first, f32 frameTime) {
    v.pixelX = static_cast<i32>(v.x * static_cast<f32>(width));
    v.pixelY = static_cast<i32>(v.y * static_cast<f32>(height));
    v.pixelWidth = static_cast<i32>(v.width * static_cast<f32>(width));
    v.pixelHeight = static_cast<i32>(v.height * static_cast<f32>(height));
    renderDevice->setViewport(v.pixelX, v.pixelY, v.pixelWidth, v.pixelHeight);

    // The window's aspect corrected for the viewport's own proportions.
    const f32 viewportAspect = static_cast<f32>(v.pixelWidth) *
                               (static_cast<f32>(height) * aspect / static_cast<f32>(width)) /
                               static_cast<f32>(v.pixelHeight);
    // Only the first viewport gets the near shadow frustum; the scene's per-frame updates
    // also run once, with its view.
    setupCameraView(v.camera, viewportAspect, 0, first);
    if (first) updateScene(frameTime);
    // Placed after updateScene so that culling and audio updates go on while drawing is off.
    if (!sceneDrawing) return;

    {
        ProfilerScope label(ProfilerLabelId::RenderGeometry);
        renderDevice->enableDepthTest();
        if (!isStereo()) {
            renderScenePass(v);
        } else {
            renderDevice->setStereoEye(static_cast<StereoEye>(renderState.firstEye));
            renderScenePass(v);
            // The second eye replaces the matrices in the shared camera, so the first pass must be
            // finished. The near shadow matrix stays that of the first eye.
            setupCameraView(v.camera, viewportAspect, 1, false);
            renderDevice->setStereoEye(static_cast<StereoEye>(renderState.secondEye));
            renderScenePass(v);
        }
    }
    renderDebugDrawing();
}

void ViewportRenderer::renderScenePass(const Viewport& v) {
    ++scenePassCount;
    CameraState& camera = mainPass.camera;
    camera.viewportX = static_cast<u32>(v.pixelX);
    camera.viewportY = static_cast<u32>(v.pixelY);
    camera.viewportWidth = static_cast<u32>(v.pixelWidth);
    camera.viewportHeight = static_cast<u32>(v.pixelHeight);
    SceneRenderer::getInstance().renderView(mainPass);
}

// What was collected in this frame, on top of the view just drawn, unless every category
// is switched off.
void ViewportRenderer::renderDebugDrawing() {
    ProfilerScope label(ProfilerLabelId::DebugRendering);
    if (renderState.debugDraw.isEnabled()) renderState.debugDraw.render(mainPass.camera);
}

// Works on a copy of the camera's world matrix, so the eye offset never moves the camera node
// itself.
void ViewportRenderer::setupCameraView(Camera* camera, f32 aspect, u32 eye,
                                       bool nearShadowFrustum) {
    const f32 fovY = camera->getFovy();
    const f32 nearClip = camera->getNearClip();
    const f32 farClip = camera->getFarClip();
    Matrix4 world = camera->getWorldTransform();
    // Gives the axes unit length, so the eye offset below is measured in world units even under a
    // scaled parent.
    orthonormalizeMatrix(world);
    CameraState& state = mainPass.camera;
    Matrix4& projection = state.projectionMatrix;
    if (!isStereo()) {
        buildPerspectiveMatrix(projection, fovY, aspect, nearClip, farClip);
    } else {
        // Half the separation along the camera's x axis: 0.06 gives +0.03 for eye 0 and -0.03 for
        // eye 1.
        const f32 offset = camera->getEyeSeparation() * 0.5f * (eye == 0 ? 1.0f : -1.0f);
        world[12] += offset * world[0];
        world[13] += offset * world[1];
        world[14] += offset * world[2];
        // Dividing by 360 both halves the angle and converts degrees to radians: a fovY of 60
        // gives the tangent of 30 degrees, about 0.577.
        const f32 top = nearClip * std::tan(fovY * std::numbers::pi_v<f32> / 360.0f);
        const f32 bottom = -top;
        const f32 left = bottom * aspect;
        const f32 right = -left;
        // Keeps the divisor below from dropping under the near distance, so the shift never
        // exceeds the eye offset.
        const f32 focalDistance = std::max(camera->getFocalDistance(), nearClip);
        // Moves the frustum against the eye offset so that both eyes' frustums coincide at the
        // focal distance. Offset 0.03, near clip 0.1 and focal distance 3 give a shift of 0.001.
        const f32 shift = offset * nearClip / focalDistance;
        buildFrustumMatrix(projection, left - shift, right - shift, bottom, top, nearClip, farClip);
    }
    renderState.cameraMatrix = world;
    renderState.cameraPosition = {world[12], world[13], world[14]};
    state.camera = camera;
    state.cameraMatrix = world;
    // A world matrix that cannot be inverted falls back to an identity view, so the products below
    // do not use a failed result.
    if (!invertAffineMatrix(world, state.viewMatrix)) state.viewMatrix = identity();
    multiplyMatrix4x4(state.viewMatrix, projection, state.viewProjectionMatrix);
    state.frustum.setFromMatrix(state.viewProjectionMatrix);
    state.update();
    if (nearShadowFrustum) {
        Matrix4 nearProjection;
        // Same view, but with near plane 1 and the far plane capped: a far clip of 1000 becomes
        // 200, one of 150 stays. The projection is symmetric even with stereo.
        buildPerspectiveMatrix(nearProjection, fovY, aspect, 1.0f,
                               std::min(farClip, NearShadowDistance));
        multiplyMatrix4x4(state.viewMatrix, nearProjection, nearShadowViewProjection);
    }
}
