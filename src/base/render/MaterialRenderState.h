#pragma once

#include "base/util/MathTypes.h"
#include "base/util/Types.h"

class IRenderDevice;

// The environment of a view as material binding reads it.
struct MaterialRenderEnvironment {
    IRenderDevice* device = nullptr;
    f32 ambientColor[3] = {0.0f, 0.0f, 0.0f}; // the scene's
    f32 volumeFog[4] = {};                    // start or density, end, height plane
    f32 volumeFogColor[4] = {};
    f32 fog[4] = {}; // start or density, end
    f32 fogColor[4] = {};
    f32 depthBlendRendering[4] = {};
    f32 timeMilliseconds = 0.0f; // the engine's running time
};

// The renderer's state for the current view and the object being drawn: the view's
// matrices and camera, the object's world matrix and the matrices derived from it, each
// computed at most once per object.
class MaterialRenderState {
public:
    explicit MaterialRenderState(const MaterialRenderEnvironment* environment)
        : environment(environment) {}

    // The view; forgets the derived matrices of the object. depthScale goes to the camera
    // position's w: what a shadow-map view scales its depths by, 1 for other views.
    void setView(const Matrix4& view, const Matrix4& projection, const Vector3& cameraPosition,
                 f32 depthScale = 1.0f);
    // The object drawn next; forgets its derived matrices.
    void setObject(const Matrix4& world);

    const MaterialRenderEnvironment& getEnvironment() const { return *environment; }
    const Matrix4& getViewMatrix() const { return viewMatrix; }
    const Matrix4& getInvViewMatrix() const { return invViewMatrix; }
    const Matrix4& getProjMatrix() const { return projMatrix; }
    const f32* getCameraPosition() const { return cameraPosition; } // x, y, z, depth scale
    const Matrix4& getWorldMatrix() const { return worldMatrix; }
    const Matrix4& getModelViewMatrix();
    const Matrix4& getModelViewProjMatrix();
    // The camera position in the object's space.
    const Vector3& getModelCameraPosition();

private:
    enum Cached : u32 { CachedModelView = 1, CachedModelViewProj = 2, CachedModelCamera = 4 };

    const MaterialRenderEnvironment* environment;
    Matrix4 viewMatrix{};
    Matrix4 invViewMatrix{};
    Matrix4 projMatrix{};
    f32 cameraPosition[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Matrix4 worldMatrix{};
    Matrix4 modelView{};
    Matrix4 modelViewProj{};
    Vector3 modelCamera{};
    u32 cached = 0;
};
