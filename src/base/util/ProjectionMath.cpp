/*
 * Fills 4x4 matrices for projections and cube-face views, and maps points to and from window
 * coordinates. Row r, column c of a matrix sits at index 4 * c + r, so entries 12 to 14 hold the
 * translation and entry 11 feeds z into w. The two viewport functions form the same product of
 * view and projection, one using it directly and the other inverted, so they undo each other up to
 * rounding.
 */
#include "base/util/ProjectionMath.h"

#include "base/util/MatrixMath.h"

#include <cmath>
#include <numbers>

void buildPerspectiveMatrix(Matrix4& out, f32 fovDegrees, f32 aspect, f32 nearZ, f32 farZ) {
    const f32 f = 1.0f / std::tan(fovDegrees * 0.5f * std::numbers::pi_v<f32> / 180.0f);
    out = Matrix4{};
    out[0] = f / aspect;
    out[5] = f;
    // With the -1 in out[11], w becomes -z. For near 1 and far 3 the two depth terms are -2 and
    // -3, so z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
    out[10] = -(farZ + nearZ) / (farZ - nearZ);
    out[11] = -1.0f;
    out[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void buildFrustumMatrix(Matrix4& out, f32 left, f32 right, f32 bottom, f32 top, f32 nearZ,
                        f32 farZ) {
    out = Matrix4{};
    out[0] = 2.0f * nearZ / (right - left);
    out[5] = 2.0f * nearZ / (top - bottom);
    // Shift for an off-centre window, zero for a symmetric one. Left -1, right 3 and near 1 give
    // 0.5 here and in out[0], so x = 3 at z = -1 lands on 1.5 - 0.5 = 1.
    out[8] = (right + left) / (right - left);
    out[9] = (top + bottom) / (top - bottom);
    out[10] = -(farZ + nearZ) / (farZ - nearZ);
    out[11] = -1.0f;
    out[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void buildProjectionDepthMatrix(Matrix4& out, f32 nearZ, f32 farZ) {
    out = Matrix4{};
    out[0] = 1.0f;
    out[5] = 1.0f;
    out[10] = -(farZ + nearZ) / (farZ - nearZ);
    out[11] = -1.0f;
    out[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void buildOrthoMatrix(Matrix4& out, f32 left, f32 right, f32 bottom, f32 top, f32 nearZ, f32 farZ) {
    out = Matrix4{};
    out[0] = 2.0f / (right - left);
    out[5] = 2.0f / (top - bottom);
    out[10] = -2.0f / (farZ - nearZ);
    out[12] = -(right + left) / (right - left);
    out[13] = -(top + bottom) / (top - bottom);
    out[14] = -(farZ + nearZ) / (farZ - nearZ);
    out[15] = 1.0f;
}

// Row 2 of each rotation is the negated face direction, which turns that direction to −Z: for face
// 0, +X becomes (0, 0, -1).
void buildCubeFaceRotation(Matrix4& out, u32 face) {
    // Rows 0, 1 and 2 of the 3x3 part for each face.
    static constexpr f32 rows[6][3][3] = {
        {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    };
    if (face > 5) return;
    out = Matrix4{};
    for (u32 r = 0; r < 3; ++r) {
        for (u32 c = 0; c < 3; ++c)
            out[4 * c + r] = rows[face][r][c];
    }
    out[15] = 1.0f;
}

void projectToViewport(const Matrix4& view, const Matrix4& projection, const f32 viewport[4], f32 x,
                       f32 y, f32 z, f32& outX, f32& outY, f32& outZ) {
    Matrix4 viewProjection;
    multiplyMatrix4x4(view, projection, viewProjection);
    Vector3 c;
    transformPointProjective({x, y, z}, c, viewProjection);
    // Needs c already divided by w, in -1 to 1. In a viewport at x 0 with width 800, c.x = 0 gives
    // 400.
    outX = (c.x + 1.0f) * viewport[2] * 0.5f + viewport[0];
    outY = (c.y + 1.0f) * viewport[3] * 0.5f + viewport[1];
    outZ = (c.z + 1.0f) * 0.5f;
}

void unprojectFromViewport(const Matrix4& view, const Matrix4& projection, const f32 viewport[4],
                           f32 x, f32 y, f32 z, f32& outX, f32& outY, f32& outZ) {
    Matrix4 viewProjection, inverse;
    multiplyMatrix4x4(view, projection, viewProjection);
    invertMatrix4(viewProjection, inverse);
    // Reverses the mapping of projectToViewport; width and height are divisors here and must not
    // be zero.
    const Vector3 n = {(x - viewport[0]) * 2.0f / viewport[2] - 1.0f,
                       (y - viewport[1]) * 2.0f / viewport[3] - 1.0f, 2.0f * z - 1.0f};
    Vector3 p;
    transformPointProjective(n, p, inverse);
    outX = p.x;
    outY = p.y;
    outZ = p.z;
}
