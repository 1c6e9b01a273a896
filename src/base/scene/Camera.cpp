/*
 * Holds a camera's projection values and places nodes in world space. aim computes a point near
 * the target and passes it to placeAlongZ, which builds a world matrix with unchanged axes;
 * setWorldPlacement then converts that into the parent's space and writes rotation and
 * translation.
 */
#include "base/scene/Camera.h"

#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

Camera::Camera(const char* name, f32 fovY, f32 nearClip, f32 farClip)
    : TransformGroup(name, ScriptClassId), fovY(fovY), nearClip(nearClip), farClip(farClip) {
    addClassBits(EntityClassCamera);
}

Camera* Camera::clone() {
    Camera* const copy = new Camera(getName(), fovY, nearClip, farClip);
    copyPropertiesTo(*this, *copy);
    return copy;
}

void Camera::aim(Camera* camera, const Vector3& target, f32 distance, f32 factor, f32 bias) {
    const Matrix4& world = camera->getWorldTransform();
    Vector3 position = {world[12], world[13], world[14]};
    const Vector3 d = position - target;
    const f32 l2 = lengthSquared(d);
    // The step is a share of the gap that grows as the distance shrinks: with factor 1 and bias
    // 0.1 it is 0.10065 at distance 1 and 0.1104 at 0.5. Below about 0.03 there is no step, which
    // also avoids dividing by zero.
    if (l2 > 0.001f) position = position - d * (factor * (bias + 0.00065f / (l2 * l2)));
    placeAlongZ(camera, position, distance);
}

void setWorldPlacement(TransformGroup* node, const Matrix4& world) {
    Matrix4 local;
    RawTransformGroup* const parent = RawTransformGroup::asTransformGroup(node->getParent());
    Matrix4 inverseParent;
    if (parent != nullptr && invertAffineMatrix(parent->getWorldTransform(), inverseParent))
        multiplyAffineMatrices(inverseParent, world, local);
    else
        copyMatrix4(local, world);
    static constexpr Vector3 unitScale = {1.0f, 1.0f, 1.0f};
    Vector3 rotation;
    matrixToEulerAngles(local, &unitScale, rotation);
    node->setRotation(rotation);
    node->setTranslation({local[12], local[13], local[14]});
}

void placeAlongZ(TransformGroup* node, const Vector3& point, f32 distance) {
    Matrix4 world;
    copyMatrix4(world, node->getWorldTransform());
    Vector3 axis = {world[8], world[9], world[10]};
    // Without this, a z scale of 2 would turn a distance of 3 into 6.
    normalizeVector3(axis);
    const Vector3 position = point + axis * distance;
    world[12] = position.x;
    world[13] = position.y;
    world[14] = position.z;
    setWorldPlacement(node, world);
}
