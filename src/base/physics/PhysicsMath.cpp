/*
 * Matrix, ordering and pose helpers for the physics code, working on matrices whose axes are
 * columns at elements 0, 4 and 8 with the translation at 12.
 */
#include "base/physics/PhysicsMath.h"

#include "base/util/MatrixMath.h"
#include "base/util/QuaternionMath.h"

#include <cmath>

void getMatrixScale(const Matrix4& m, Vector3& out) {
    f32 lengths[3];
    for (u32 axis = 0; axis < 3; ++axis) {
        const f32* c = &m.m[4 * axis];
        const f32 length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        // Snapping removes rounding noise that later cutting would magnify: 0.999995 cut to two
        // decimals would be 0.99, but as 1 it stays 1.
        lengths[axis] = length > 0.99999f && length < 1.00001f ? 1.0f : length;
    }
    out = {lengths[0], lengths[1], lengths[2]};
}

void scaleMatrixAxes(Matrix4& m, const Vector3& s) {
    const f32 factors[3] = {s.x, s.y, s.z};
    for (u32 axis = 0; axis < 3; ++axis)
        for (u32 row = 0; row < 3; ++row)
            m.m[4 * axis + row] *= factors[axis];
}

bool lessWithTolerance(const Vector3& a, const Vector3& b) {
    const f32 pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    // The first axis differing by more than 0.025 decides: for (1.00, 5, 0) and (1.02, 3, 0) x
    // counts as equal, so y orders them.
    for (u32 i = 0; i < 3; ++i)
        if (std::fabs(pa[i] - pb[i]) > 0.025f) return pa[i] < pb[i];
    return false;
}

Matrix4 extrapolatePose(const Matrix4& pose, const Vector3& v, const Vector3& w, f32 r) {
    Quaternion q;
    quaternionFromMatrix(pose, q);
    const f32 h = r * 0.5f;
    Quaternion moved = {q.w - h * (w.x * q.x + w.y * q.y + w.z * q.z),
                        q.x + h * (w.x * q.w + w.y * q.z - w.z * q.y),
                        q.y + h * (w.y * q.w + w.z * q.x - w.x * q.z),
                        q.z + h * (w.z * q.w + w.x * q.y - w.y * q.x)};
    // The step lengthens the quaternion slightly, so it must be normalised before it becomes a
    // rotation again.
    normalizeQuaternion(moved);
    Matrix4 out = pose;
    quaternionToMatrix(out, moved);
    out[12] = pose[12] + r * v.x;
    out[13] = pose[13] + r * v.y;
    out[14] = pose[14] + r * v.z;
    return out;
}

Matrix4 orthonormalized(const Matrix4& m) {
    Matrix4 copy = m;
    orthonormalizeMatrix(copy);
    return copy;
}
