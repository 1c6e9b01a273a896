/*
 * Rewrites only the projection's depth row, scaled so that the far plane passes through q, the
 * frustum corner opposite clipPlane.
 */
#include "base/3d/ObliqueClipPlane.h"

void applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) {
    const auto sign = [](f32 v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; };
    const f32 c[4] = {clipPlane.nx, clipPlane.ny, clipPlane.nz, clipPlane.d};
    f32* const p = projection.m;
    const f32 q[4] = {(sign(c[0]) + p[8]) / p[0], (sign(c[1]) + p[9]) / p[5], -1.0f,
                      (1.0f + p[10]) / p[14]};
    const f32 s = 2.0f / (c[0] * q[0] + c[1] * q[1] + c[2] * q[2] + c[3] * q[3]);
    p[2] = s * c[0];
    p[6] = s * c[1];
    // Adding 1 subtracts the w row (0, 0, -1, 0), so z = -w on clipPlane.
    p[10] = s * c[2] + 1.0f;
    p[14] = s * c[3];
}
