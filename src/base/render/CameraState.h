#pragma once

#include "base/geometry/Frustum.h"
#include "base/util/MathTypes.h"
#include "base/util/Types.h"

class Camera;
class CullingBody;
class RenderState;

// A matrix derived from the view and the drawn object's world matrix, computed when first
// needed and kept until either changes.
struct CachedMatrix {
    bool valid = false;
    Matrix4 matrix;
};

// One view as the renderer draws it. The view set-up fills the matrices and the frustum and
// then calls update; geometry reaches the device and the frame's counters through
// renderState, and the draw loop points modelMatrix at the world matrix of the object being
// drawn (through setModelMatrix, which drops the derived matrices). The derived matrices are
// computed when first asked for and kept until the object or the view changes.
class CameraState {
public:
    explicit CameraState(RenderState& state);

    // Takes position and axes from cameraMatrix, points the culling body at the frustum and
    // drops the derived matrices.
    void update();
    void setModelMatrix(const Matrix4* matrix);
    void invalidateDerivedMatrices();

    // The inverse of the object's world matrix, view x world and its inverse (identity for
    // a matrix that cannot be inverted). Only while modelMatrix is set.
    const Matrix4& getInverseModelMatrix();
    const Matrix4& getModelViewMatrix();
    const Matrix4& getInverseModelViewMatrix();

    Frustum frustum;
    Matrix4 cameraMatrix;
    Matrix4 viewMatrix;
    Matrix4 projectionMatrix;
    Matrix4 viewProjectionMatrix;
    f32 position[4] = {};
    Vector3 right = {0.0f, 0.0f, 0.0f};
    Vector3 up = {0.0f, 0.0f, 0.0f};
    Vector3 forward = {0.0f, 0.0f, 0.0f};
    Camera* camera = nullptr;
    const CullingBody* cullingBody = nullptr;
    u32 viewportWidth;
    u32 viewportHeight;
    u32 viewportX = 0;
    u32 viewportY = 0;
    bool mirrored = false; // reflections: the stage cull mode is swapped
    bool shadowGeneration = false;
    RenderState* renderState;
    const Matrix4* modelMatrix = nullptr;
    CachedMatrix inverseModel;
    CachedMatrix modelView;
    CachedMatrix inverseModelView;
};
