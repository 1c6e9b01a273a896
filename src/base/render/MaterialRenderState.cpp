/*
 * Holds the matrices of the current view and object and derives the combined ones on demand.
 * setView and setObject clear all cached bits, and a getter recomputes its result only while its
 * bit is unset.
 */
#include "base/render/MaterialRenderState.h"

#include "base/util/MatrixMath.h"

void MaterialRenderState::setView(const Matrix4& view, const Matrix4& projection,
                                  const Vector3& camera, f32 depthScale) {
    viewMatrix = view;
    if (!invertMatrix4(view, invViewMatrix)) setIdentityMatrix4x4(invViewMatrix);
    projMatrix = projection;
    cameraPosition[0] = camera.x;
    cameraPosition[1] = camera.y;
    cameraPosition[2] = camera.z;
    cameraPosition[3] = depthScale;
    cached = 0;
}

void MaterialRenderState::setObject(const Matrix4& world) {
    worldMatrix = world;
    cached = 0;
}

const Matrix4& MaterialRenderState::getModelViewMatrix() {
    if (!(cached & CachedModelView)) {
        multiplyMatrix4x4(worldMatrix, viewMatrix, modelView); // world first, then view
        cached |= CachedModelView;
    }
    return modelView;
}

const Matrix4& MaterialRenderState::getModelViewProjMatrix() {
    if (!(cached & CachedModelViewProj)) {
        // Going through getModelViewMatrix fills that cache as well, so asking for this matrix
        // first sets both bits.
        multiplyMatrix4x4(getModelViewMatrix(), projMatrix, modelViewProj);
        cached |= CachedModelViewProj;
    }
    return modelViewProj;
}

const Vector3& MaterialRenderState::getModelCameraPosition() {
    if (!(cached & CachedModelCamera)) {
        Matrix4 inverse;
        // A world matrix without an inverse, such as one with a zero scale, leaves the camera
        // position in world coordinates.
        if (!invertMatrix4(worldMatrix, inverse)) setIdentityMatrix4x4(inverse);
        transformPoint({cameraPosition[0], cameraPosition[1], cameraPosition[2]}, modelCamera,
                       inverse);
        cached |= CachedModelCamera;
    }
    return modelCamera;
}
