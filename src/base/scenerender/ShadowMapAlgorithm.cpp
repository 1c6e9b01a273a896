/*
 * Builds the view and projection matrices with which spot and directional lights draw their shadow
 * casters. For a directional light, computeLightMatrices gathers corner points with
 * collectCasterPoints and hands them to fitDirectional, which needs at least one. The fit grows
 * the projection through append, so call order is the order in which the steps reach a point. The
 * points stay in camera view space, and each measurement takes them through the projection built
 * so far.
 */
#include "base/scenerender/ShadowMapAlgorithm.h"

#include "base/render/CameraState.h"
#include "base/geometry/ConvexBody.h"
#include "base/geometry/Frustum.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/geometry/NPlaneFrustum.h"
#include "base/scene/LightSource.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr f32 UnwarpedAlignment = 0.999f; // |V·L| above this: no perspective warp
constexpr f32 UpAlignment = 0.9f;         // |up·L| from this on: the view direction is up
constexpr f32 SpotNear = 0.2f;

// The axis turns that put the light's depth on y and back: (x, y, z) → (x, −z, y) and
// (x, y, z) → (x, z, −y).
constexpr Matrix4 DepthOnY = {{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}};
constexpr Matrix4 DepthOnZ = {{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}};
constexpr Matrix4 NegateZ = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}};

Vector3 unitColumn(const Matrix4& m, u32 column) {
    Vector3 v = {m[4 * column], m[4 * column + 1], m[4 * column + 2]};
    normalizeVector3(v);
    return v;
}

// The light direction: the negated z axis of its world matrix.
Vector3 lightDirection(const LightRenderRecord& record) {
    return unitColumn(record.worldMatrix, 2) * -1.0f;
}

// camera.forward points backwards, out of the view, so its negation is where the camera looks in
// world space.
Vector3 viewDirection(const CameraState& camera) {
    Vector3 v = camera.forward * -1.0f;
    normalizeVector3(v);
    return v;
}

// Keeps the up vector from running parallel to the look direction. With camera.up vertical and the
// light straight down the dot product is 1, so the view direction is used; at 45 degrees it is
// about 0.71 and camera.up stays.
Vector3 upFor(const CameraState& camera, const Vector3& direction) {
    return std::fabs(dotProduct(camera.up, direction)) >= UpAlignment ? viewDirection(camera)
                                                                      : camera.up;
}

// projection := step · projection (step applies after what projection holds).
void append(Matrix4& projection, const Matrix4& step) {
    multiplyMatrix4x4(projection, step, projection);
}

Matrix4 translation(const Vector3& t) {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}};
}

// The box of the points after toLight and projection, with the division by w.
BoundingAxisAlignedBox boxThrough(const std::vector<Vector3>& points, const Matrix4& toLight,
                                  const Matrix4& projection) {
    Matrix4 whole;
    multiplyMatrix4x4(toLight, projection, whole);
    BoundingAxisAlignedBox box;
    for (const Vector3& p : points) {
        Vector3 q;
        // Once the warp is part of projection, w differs from point to point, so the box is only
        // right after the division.
        transformPointProjective(p, q, whole);
        box.includePoint(q);
    }
    return box;
}

// Scale and offset that take [min, max] onto [−1, 1]; a flat extent is only centred.
void fitAxis(f32 min, f32 max, f32& scale, f32& offset) {
    const f32 extent = max - min;
    // For min 2 and max 6 the scale is 0.5 and the offset -2, taking 2 to -1 and 6 to 1. A flat
    // extent at 5 gets scale 1 and offset -5, which avoids dividing by nearly zero.
    scale = extent > 1e-6f ? 2.0f / extent : 1.0f;
    offset = extent > 1e-6f ? -(max + min) / extent : -(max + min) * 0.5f;
}

Matrix4 unitCubeFit(const BoundingAxisAlignedBox& box) {
    f32 sx, ox, sy, oy, sz, oz;
    fitAxis(box.min.x, box.max.x, sx, ox);
    fitAxis(box.min.y, box.max.y, sy, oy);
    fitAxis(box.min.z, box.max.z, sz, oz);
    return {{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, ox, oy, oz, 1}};
}

} // namespace

f32 ShadowMapAlgorithm::getNearDistance(const Matrix4& projection) {
    // Element 10 is -(f + n)/(f - n) and element 14 is -2fn/(f - n), so the quotient is n. For n =
    // 1 and f = 3: -3 / (-2 - 1) = 1.
    return projection[14] / (projection[10] - 1.0f);
}

void ShadowMapAlgorithm::buildSplitFrustum(const Matrix4& projection, f32 splitNear, f32 splitFar,
                                           Frustum& out) {
    out.setFromMatrix(projection);
    // The planes face inwards, so d is the distance for far and its negative for near, and the
    // minimum can only shrink the frustum. A near plane at 0.5 with splitNear 10 goes from d =
    // -0.5 to -10.
    out.planes[Frustum::Far].d = std::min(out.planes[Frustum::Far].d, splitFar);
    out.planes[Frustum::Near].d = std::min(out.planes[Frustum::Near].d, -splitNear);
}

void ShadowMapAlgorithm::collectCasterPoints(const CameraState& camera,
                                             const std::vector<BoundingAxisAlignedBox>& casters,
                                             const LightRenderRecord& record, f32 splitNear,
                                             f32 splitFar, std::vector<Vector3>& points) {
    points.clear();
    Vector3 lv;
    transformDirection(lightDirection(record), lv, camera.viewMatrix);
    const f32 length = std::sqrt(lengthSquared(lv));
    // A zero or NaN direction leaves points empty, which the caller takes as nothing to fit.
    if (!(length > 0.0f)) return;
    Frustum body;
    buildSplitFrustum(camera.projectionMatrix, splitNear, splitFar, body);
    // The sweep runs against the light's direction, so it also takes in casters that lie outside
    // the split but towards the light. Dividing by length makes it exactly shadowExtrusionDistance
    // long.
    NPlaneFrustum swept;
    body.buildSweptVolume(swept,
                          lv * (-record.light->getSettings().shadowExtrusionDistance / length));
    std::vector<Vector3> corners;
    corners.reserve(swept.faces.size() * 4);
    for (const NPlaneFrustum::Quad& q : swept.faces)
        corners.insert(corners.end(), {q[0], q[3], q[2], q[1]});
    ConvexBody convex;
    convex.defineFromQuads(std::move(corners));
    convex.clipByBox(BoundingAxisAlignedBox(casters));
    convex.collectPoints(points);
}

void ShadowMapAlgorithm::computeLightMatrices(const CameraState& camera,
                                              const std::vector<BoundingAxisAlignedBox>& receivers,
                                              const std::vector<BoundingAxisAlignedBox>& casters,
                                              const LightRenderRecord& record, f32 splitNear,
                                              f32 splitFar, Matrix4& view, Matrix4& projection,
                                              f32& depthRange) const {
    const LightProperties& light = *record.light;
    const Vector3 direction = lightDirection(record);
    if (light.getType() != LightTypeDirectional) {
        depthRange = light.getRange();
        // For a point light only depthRange has been written; view and projection keep the
        // caller's values.
        if (light.getType() != LightTypeSpot) return;
        const Matrix4& m = record.worldMatrix;
        buildLookRotation({m[12], m[13], m[14]}, upFor(camera, direction), view, direction);
        buildPerspectiveMatrix(projection, light.getSettings().coneAngle, 1.0f, SpotNear,
                               light.getRange());
        return;
    }
    const Vector3 eye = {camera.position[0], camera.position[1], camera.position[2]};
    buildLookRotation(eye, upFor(camera, direction), view, direction);
    projection = NegateZ;
    depthRange = 1.0f;
    // Receivers only decide whether a fit is needed; their boxes do not shape it. Without a fit
    // the result is the look-at view, NegateZ and a depth range of 1.
    if (receivers.empty() || casters.empty()) return;
    std::vector<Vector3> points;
    collectCasterPoints(camera, casters, record, splitNear, splitFar, points);
    if (points.empty()) return;
    fitDirectional(camera, points, record, view, projection, depthRange);
}

void ShadowMapAlgorithm::fitDirectional(const CameraState& camera,
                                        const std::vector<Vector3>& points,
                                        const LightRenderRecord& record, const Matrix4& view,
                                        Matrix4& projection, f32& depthRange) {
    const LightSourceDesc& settings = record.light->getSettings();
    const Vector3 v = viewDirection(camera);
    const bool warp = settings.shadowPerspective &&
                      !(std::fabs(dotProduct(v, lightDirection(record))) > UnwarpedAlignment);
    f32 nearestZ = points[0].z;
    for (const Vector3& p : points)
        nearestZ = std::max(nearestZ, p.z);
    Matrix4 toLight; // camera view space to light view space
    multiplyMatrix4x4(camera.cameraMatrix, view, toLight);

    append(projection, DepthOnY);
    Vector3 forward, turned;
    transformDirection(v, forward, view);
    transformDirection(forward, turned, projection);
    // The light's depth is on y here, so clearing y leaves the view direction within the map
    // plane. Looking along the light leaves almost nothing, and a fixed axis then replaces
    // normalising a near-zero vector.
    turned.y = 0.0f;
    if (lengthSquared(turned) <= 0.001f)
        turned = {0.0f, 0.0f, -1.0f};
    else
        normalizeVector3(turned);
    Matrix4 look;
    buildLookRotation({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, look, turned);
    append(projection, look);

    // A larger n weakens the warp. Near distance 0.25, shadowFarDistance 100, nearestZ -3 and
    // parameter 0.5 give (5 + 3) * 0.5 = 4.
    const f32 n =
        (std::sqrt(getNearDistance(camera.projectionMatrix) * settings.shadowFarDistance) +
         std::fabs(nearestZ)) *
        settings.shadowPerspectiveParameter;
    if (warp && n > 0.0f) {
        const BoundingAxisAlignedBox box = boxThrough(points, toLight, projection);
        // The eye sits n in front of the box face nearest the viewer. For z from -10 to 2 and n =
        // 3 it is at z = 5, so the box covers distances 3 to 15, which is n to f.
        const Vector3 warpEye = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                 box.max.z + n};
        const f32 f = std::fabs(box.max.z - box.min.z) + n;
        append(projection, translation(warpEye * -1.0f));
        Matrix4 perspective;
        buildFrustumMatrix(perspective, -1.0f, 1.0f, -1.0f, 1.0f, n, f);
        append(projection, perspective);
        depthRange = f;
    }
    // The box is measured again because the warp has moved the points. DepthOnZ comes last, since
    // the warp and its fit work with depth on y; the turn maps the unit cube onto itself.
    append(projection, unitCubeFit(boxThrough(points, toLight, projection)));
    append(projection, DepthOnZ);
}
