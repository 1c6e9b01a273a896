#pragma once

#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/util/MathTypes.h"
#include "base/util/Types.h"

class IRenderDevice;
class IRenderTexture;

// What drawing code and per-frame updates (terrain, foliage, particles, destruction,
// overlays) read of the view being rendered. It keeps no values of its own: everything is
// read from the view's camera and the engine's render state at the moment it is asked for,
// so it is always the current frame's.
class RenderContext {
public:
    explicit RenderContext(CameraState& camera) : camera(&camera) {}

    IRenderDevice* getDevice() const { return state().device; }
    // Changes once per rendered frame.
    u32 getFrameNumber() const { return state().frameStamp; }
    // The render target's size in pixels: the view's rectangle.
    u32 getTargetWidth() const { return camera->viewportWidth; }
    u32 getTargetHeight() const { return camera->viewportHeight; }
    bool isStereo() const { return state().stereoRendering; }
    // Forces the finest terrain level.
    bool isFullDetail() const { return state().fullDetail; }

    // The camera's world position and its unit axes (the columns of its world matrix).
    Vector3 getCameraPosition() const {
        return {camera->position[0], camera->position[1], camera->position[2]};
    }
    const Vector3& getCameraRight() const { return camera->right; }
    const Vector3& getCameraUp() const { return camera->up; }
    const Vector3& getCameraZAxis() const { return camera->forward; }

    // The world matrix of the shape being drawn and the matrices derived from it, each
    // computed once per shape.
    const Matrix4& getWorldMatrix() const { return *camera->modelMatrix; }
    const Matrix4& getInverseWorldMatrix() const { return camera->getInverseModelMatrix(); }
    const Matrix4& getViewWorldMatrix() const { return camera->getModelViewMatrix(); }
    const Matrix4& getInverseViewWorldMatrix() const {
        return camera->getInverseModelViewMatrix();
    }

    // The frame's counters, to which geometries add.
    u32& statistic(RenderStatistic which) const { return state().statistics[which]; }
    // The shared render textures, one per size class (RenderState::RenderTextureCount).
    IRenderTexture*& renderTexture(u32 sizeClass) const {
        return state().renderTextures[sizeClass];
    }

    CameraState& getCamera() const { return *camera; }

private:
    RenderState& state() const { return *camera->renderState; }

    CameraState* camera;
};
