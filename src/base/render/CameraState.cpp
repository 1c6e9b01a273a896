/*
 * Keeps a view's position, axes and object-dependent matrices in step with its camera and model
 * matrix. The view's matrices are filled in first, then update derives the position and axes and
 * drops the cached matrices. setModelMatrix drops them as well, and the getters rebuild each one
 * on demand, the inverse model-view from the model-view.
 */
#include "base/render/CameraState.h"

#include "base/render/RenderState.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

namespace {

Vector3 unitColumn(const Matrix4& m, u32 column) {
    Vector3 v = {m[column * 4], m[column * 4 + 1], m[column * 4 + 2]};
    normalizeVector3(v);
    return v;
}

Matrix4 inverseOrIdentity(const Matrix4& m) {
    Matrix4 inverse;
    if (!invertMatrix4(m, inverse)) setIdentityMatrix4x4(inverse);
    return inverse;
}

} // namespace

CameraState::CameraState(RenderState& state)
    : viewportWidth(state.viewportWidth), viewportHeight(state.viewportHeight),
      renderState(&state) {
    setIdentityMatrix4x4(cameraMatrix);
    setIdentityMatrix4x4(viewMatrix);
    setIdentityMatrix4x4(projectionMatrix);
    setIdentityMatrix4x4(viewProjectionMatrix);
}

void CameraState::update() {
    invalidateDerivedMatrices();
    position[0] = cameraMatrix[12];
    position[1] = cameraMatrix[13];
    position[2] = cameraMatrix[14];
    position[3] = 0.0f;
    right = unitColumn(cameraMatrix, 0);
    up = unitColumn(cameraMatrix, 1);
    forward = unitColumn(cameraMatrix, 2);
    // Points into this very object, so a copied CameraState refers to the source's frustum until
    // update runs on the copy.
    cullingBody = &frustum;
}

void CameraState::setModelMatrix(const Matrix4* matrix) {
    modelMatrix = matrix;
    // The caches do not compare matrices: changing the pointed-to matrix in place also calls for
    // an invalidation.
    invalidateDerivedMatrices();
}

void CameraState::invalidateDerivedMatrices() {
    inverseModel.valid = false;
    modelView.valid = false;
    inverseModelView.valid = false;
}

const Matrix4& CameraState::getInverseModelMatrix() {
    if (!inverseModel.valid) inverseModel = {true, inverseOrIdentity(*modelMatrix)};
    return inverseModel.matrix;
}

const Matrix4& CameraState::getModelViewMatrix() {
    if (!modelView.valid) {
        multiplyMatrix4x4(*modelMatrix, viewMatrix, modelView.matrix); // world, then view
        modelView.valid = true;
    }
    return modelView.matrix;
}

const Matrix4& CameraState::getInverseModelViewMatrix() {
    if (!inverseModelView.valid) inverseModelView = {true, inverseOrIdentity(getModelViewMatrix())};
    return inverseModelView.matrix;
}
