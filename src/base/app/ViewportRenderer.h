#pragma once

#include "base/render/AudioUpdateState.h"
#include "base/render/RenderContext.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scene/Node.h"
#include "base/util/MathTypes.h"

class Camera;
class IRenderDevice;
class RawTransformGroup;
class TextureFont;

// One of the eight viewports: a camera and the part of the window it draws into, as
// fractions of the window, and the pixel rectangle of the last frame.
struct Viewport {
    Camera* camera = nullptr;
    f32 x = 0.0f;
    f32 y = 0.0f;
    f32 width = 1.0f;
    f32 height = 1.0f;
    i32 pixelWidth = 0;
    i32 pixelHeight = 0;
    i32 pixelX = 0;
    i32 pixelY = 0;
};

// Renders the viewports of one frame for the main loop: per viewport the camera view, the
// per-frame scene updates, the scene passes (mono or the two stereo eyes), which the scene
// renderer draws through the engine's main pass, and the frame's debug drawing on top. It owns the engine's render state,
// main pass and audio update state; the main pass's camera keeps the view and projection of
// the last frame for project and unProject.
// A camera or root that is deleted leaves every viewport that held it.
class ViewportRenderer : public Node::DeleteListener {
public:
    static constexpr u32 NumViewports = 8;

    // Also creates the render statistics overlay and registers it in the overlay list.
    ViewportRenderer(IRenderDevice* renderDevice, TextureFont* font);
    ~ViewportRenderer() override;
    ViewportRenderer(const ViewportRenderer&) = delete;
    ViewportRenderer& operator=(const ViewportRenderer&) = delete;

    // Only viewport 0's root is supported: another root for a later viewport is logged and
    // replaced by viewport 0's. Viewport 0's root becomes the active scene root.
    void setRootNode(u32 viewport, RawTransformGroup* node);
    RawTransformGroup* getRootNode(u32 viewport) const;

    // Null camera: the viewport is not drawn. Out-of-range viewports are ignored.
    void setCamera(u32 viewport, Camera* camera);
    void setViewport(u32 viewport, f32 x, f32 y, f32 width, f32 height);
    // Null when out of range.
    Viewport* getViewport(u32 viewport);

    // World point to window coordinates (x, y in pixels from the bottom left, z the depth)
    // with the view and projection of the last frame, and back.
    Vector3 project(const Vector3& point) const;
    Vector3 unProject(const Vector3& windowPoint) const;

    void onNodeDeleted(Node* node) override;

    // Renders all viewports that have a camera and a root; when none has, only starts the
    // window pass with a clear of colour and depth. Either way the debug drawing collected
    // for the frame is dropped at its end. frameTime (milliseconds, the frame
    // timer's when not given) drives the scene's per-frame updates and the audio timer.
    void renderFrame(u32 width, u32 height, f32 aspect);
    void renderFrame(u32 width, u32 height, f32 aspect, f32 frameTime);
    // The view and projection of camera; eye 0 is the first (or only) eye, 1 the second
    // stereo eye. With nearShadowFrustum the near shadow matrix is built too.
    void setupCameraView(Camera* camera, f32 aspect, u32 eye, bool nearShadowFrustum);

    // Off, frames keep the scene's per-frame updates that the game reads (culling, audio
    // sources) and leave out drawing it and the updates that only drawing needs (the
    // rendered updateables: terrain textures, detail and foliage cells): for a render device
    // whose frames nobody sees (a dedicated server's). On by default.
    void setSceneDrawing(bool enabled) { sceneDrawing = enabled; }

    bool isStereo() const { return renderState.stereoRendering; }
    void setStereo(bool on) { renderState.stereoRendering = on; }
    // The device eyes of the first and second stereo pass: 1, 2 normally, 2, 1 inverted.
    void setInvertStereo(bool inverted);
    u32 getStereoEye(u32 pass) const {
        return (pass & 1) != 0 ? renderState.secondEye : renderState.firstEye;
    }

    u32 getFrameCount() const { return frameCount; }
    // The window size in pixels of the last frame (0 before the first).
    u32 getWidth() const { return width; }
    u32 getHeight() const { return height; }
    // The frame being drawn, for what draws straight onto the window (overlays): the window
    // is its target. Its number advances with every frame, whether views were drawn or the
    // window only cleared.
    RenderContext getRenderContext() { return RenderContext(windowCamera); }
    const Matrix4& getViewMatrix() const { return mainPass.camera.viewMatrix; }
    const Matrix4& getProjectionMatrix() const { return mainPass.camera.projectionMatrix; }
    const Matrix4& getNearShadowMatrix() const { return nearShadowViewProjection; }
    const Vector3& getCameraPosition() const { return renderState.cameraPosition; }
    // Scene passes drawn so far (one per viewport, two with stereo).
    u32 getScenePassCount() const { return scenePassCount; }
    TextureFont* getFont() const { return font; }
    RenderState& getRenderState() { return renderState; }
    RenderPass& getMainPass() { return mainPass; }
    AudioUpdateState& getAudioUpdateState() { return audioState; }
    // Milliseconds gathered towards the next audio update (one every 100 ms).
    f32 getAudioTimer() const { return audioTimer; }
    void setAudioTimer(f32 milliseconds) { audioTimer = milliseconds; }

private:
    // Keeps this renderer in the delete listeners of exactly the nodes it holds, after
    // oldNode was replaced by newNode in one of its slots.
    void updateWatch(Node* oldNode, Node* newNode);
    bool holds(const Node* node) const;
    void startFrame();
    // The first drawn viewport's updates of the scene: rendered updateables, dirty nodes
    // and, every 100 ms, the audio sources.
    void updateScene(f32 frameTime);
    void renderViewport(Viewport& viewport, f32 aspect, bool first, f32 frameTime);
    void renderScenePass(const Viewport& v);
    void renderDebugDrawing();

    Viewport viewports[NumViewports];
    RawTransformGroup* rootNodes[NumViewports] = {};
    IRenderDevice* renderDevice;
    TextureFont* font;
    RenderState renderState;
    RenderPass mainPass;
    CameraState windowCamera; // the whole window, for what draws onto it
    AudioUpdateState audioState;
    f32 audioTimer = 0.0f;
    Matrix4 nearShadowViewProjection;
    // The viewport rectangle of the last frame's window (x, y, width, height).
    f32 windowViewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    u32 frameCount = 0;
    u32 scenePassCount = 0;
    bool sceneDrawing = true;
    u32 width = 0;
    u32 height = 0;
};
