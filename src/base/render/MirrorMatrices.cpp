/*
 * Builds the mirror transform about a plane and a projection clipped at that plane.
 */
#include "base/render/MirrorMatrices.h"

#include "base/3d/IRenderDevice.h"
#include "base/util/MatrixMath.h"
#include "base/util/ReciprocalSqrt.h"

void computeReflectionMatrix(const Plane& plane, Matrix4& out) {
    const f32 n[3] = {plane.nx, plane.ny, plane.nz};
    // For the plane y = 2, with n = (0, 1, 0) and d = -2, element 5 becomes -1 and element 13
    // becomes 4, so y = 3 maps to 1.
    for (u32 column = 0; column < 3; ++column) {
        for (u32 row = 0; row < 3; ++row)
            out[4 * column + row] = (row == column ? 1.0f : 0.0f) - 2.0f * n[row] * n[column];
        out[4 * column + 3] = 0.0f;
        out[12 + column] = -2.0f * plane.d * n[column];
    }
    out[15] = 1.0f;
}

void computeObliqueProjection(const Matrix4& projection, const Vector3& point, const Matrix4& view,
                              const Vector3& normal, const IRenderDevice& device, Matrix4& out) {
    Vector3 p;
    Vector3 n;
    transformPoint(point, p, view);
    transformDirection(normal, n, view);
    const f32 scale = fastReciprocalSqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    Plane plane{n.x * scale, n.y * scale, n.z * scale, 0.0f};
    plane.d = -(plane.nx * p.x + plane.ny * p.y + plane.nz * p.z);
    // The camera is the view-space origin, where the plane equation yields d. Flipping a positive
    // d keeps it on the negative side.
    if (plane.d > 0.0f) plane = {-plane.nx, -plane.ny, -plane.nz, -plane.d};
    copyMatrix4(out, projection);
    device.applyObliqueClipPlane(out, plane);
}
