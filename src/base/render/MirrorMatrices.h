#pragma once

#include "base/util/MathTypes.h"

class IRenderDevice;

// The matrices of views seen in a mirror (water, reflecting surfaces).

// The mirror transform about plane (unit normal n, distance d): upper 3x3 I - 2nn^T,
// translation -2dn.
void computeReflectionMatrix(const Plane& plane, Matrix4& out);

// out = projection with its near plane moved onto the plane through point with normal
// (both in world space, brought into view space by view), facing so that the camera side
// is clipped; the device builds the oblique near plane.
void computeObliqueProjection(const Matrix4& projection, const Vector3& point, const Matrix4& view,
                              const Vector3& normal, const IRenderDevice& device, Matrix4& out);
