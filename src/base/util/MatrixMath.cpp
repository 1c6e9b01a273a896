#include "base/util/MatrixMath.h"

#include "base/util/QuaternionMath.h"
#include "base/util/ReciprocalSqrt.h"
#include "base/util/VectorMath.h"

#include <cmath>
#include <utility>

namespace {

constexpr f32 SingularDeterminant = 1e-36f;

Vector3 column(const Matrix4& m, u32 c) {
    return {m[4 * c], m[4 * c + 1], m[4 * c + 2]};
}

void setColumn(Matrix4& m, u32 c, const Vector3& v) {
    m[4 * c] = v.x;
    m[4 * c + 1] = v.y;
    m[4 * c + 2] = v.z;
}

bool inUnitWindow(f32 x) {
    return x >= 0.99999f && x <= 1.00001f;
}

// Scales v to unit length unless the factor shows it is already close to it.
void normalizeAxis(Vector3& v) {
    const f32 s = fastReciprocalSqrt(dotProduct(v, v));
    if (!inUnitWindow(s)) v = v * s;
}

Vector3 normalized(Vector3 v) {
    normalizeVector3(v);
    return v;
}

} // namespace

void setIdentityMatrix4x4(Matrix4& m) {
    m = Matrix4{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void copyMatrix4(Matrix4& destination, const Matrix4& source) {
    destination = source;
}

void transposeMatrix4(Matrix4& m) {
    std::swap(m[1], m[4]);
    std::swap(m[2], m[8]);
    std::swap(m[3], m[12]);
    std::swap(m[6], m[9]);
    std::swap(m[7], m[13]);
    std::swap(m[11], m[14]);
}

void multiplyMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    Matrix4 r;
    for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                           a[4 * i + 3] * b[12 + j];
        }
    }
    out = r;
}

void multiplyAffineMatrices(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    // All four rows are computed so each column is one vector operation; the last row is
    // set after the copy (setting it before would stall the copy on partial stores).
    Matrix4 r;
    for (u32 c = 0; c < 3; ++c) {
        for (u32 row = 0; row < 4; ++row) {
            r[4 * c + row] =
                a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2];
        }
    }
    for (u32 row = 0; row < 4; ++row) {
        r[12 + row] = a[row] * b[12] + a[4 + row] * b[13] + a[8 + row] * b[14] + a[12 + row];
    }
    out = r;
    out[3] = out[7] = out[11] = 0.0f;
    out[15] = 1.0f;
}

bool invertMatrix4(const Matrix4& source, Matrix4& out) {
    // aRC: row R, column C. The 2x2 determinants of rows 0-1 (s) and rows 2-3 (c) give
    // all sixteen cofactors.
    const f32 a00 = source[0], a10 = source[1], a20 = source[2], a30 = source[3];
    const f32 a01 = source[4], a11 = source[5], a21 = source[6], a31 = source[7];
    const f32 a02 = source[8], a12 = source[9], a22 = source[10], a32 = source[11];
    const f32 a03 = source[12], a13 = source[13], a23 = source[14], a33 = source[15];

    const f32 s0 = a00 * a11 - a10 * a01, s1 = a00 * a12 - a10 * a02;
    const f32 s2 = a00 * a13 - a10 * a03, s3 = a01 * a12 - a11 * a02;
    const f32 s4 = a01 * a13 - a11 * a03, s5 = a02 * a13 - a12 * a03;
    const f32 c0 = a20 * a31 - a30 * a21, c1 = a20 * a32 - a30 * a22;
    const f32 c2 = a20 * a33 - a30 * a23, c3 = a21 * a32 - a31 * a22;
    const f32 c4 = a21 * a33 - a31 * a23, c5 = a22 * a33 - a32 * a23;

    // bRC: row R, column C of the adjugate.
    const f32 b00 = a11 * c5 - a12 * c4 + a13 * c3, b10 = -a10 * c5 + a12 * c2 - a13 * c1;
    const f32 b20 = a10 * c4 - a11 * c2 + a13 * c0, b30 = -a10 * c3 + a11 * c1 - a12 * c0;
    const f32 b01 = -a01 * c5 + a02 * c4 - a03 * c3, b11 = a00 * c5 - a02 * c2 + a03 * c1;
    const f32 b21 = -a00 * c4 + a01 * c2 - a03 * c0, b31 = a00 * c3 - a01 * c1 + a02 * c0;
    const f32 b02 = a31 * s5 - a32 * s4 + a33 * s3, b12 = -a30 * s5 + a32 * s2 - a33 * s1;
    const f32 b22 = a30 * s4 - a31 * s2 + a33 * s0, b32 = -a30 * s3 + a31 * s1 - a32 * s0;
    const f32 b03 = -a21 * s5 + a22 * s4 - a23 * s3, b13 = a20 * s5 - a22 * s2 + a23 * s1;
    const f32 b23 = -a20 * s4 + a21 * s2 - a23 * s0, b33 = a20 * s3 - a21 * s1 + a22 * s0;

    const f32 det = a00 * b00 + a01 * b10 + a02 * b20 + a03 * b30;
    const bool invertible = std::fabs(det) >= SingularDeterminant;
    // A singular matrix leaves the adjugate undivided.
    const f32 scale = invertible ? 1.0f / det : 1.0f;
    out = Matrix4{{b00 * scale, b10 * scale, b20 * scale, b30 * scale, b01 * scale, b11 * scale,
                   b21 * scale, b31 * scale, b02 * scale, b12 * scale, b22 * scale, b32 * scale,
                   b03 * scale, b13 * scale, b23 * scale, b33 * scale}};
    return invertible;
}

bool invertAffineMatrix(const Matrix4& source, Matrix4& out) {
    const f32 a00 = source[0], a10 = source[1], a20 = source[2];
    const f32 a01 = source[4], a11 = source[5], a21 = source[6];
    const f32 a02 = source[8], a12 = source[9], a22 = source[10];

    const f32 i00 = a11 * a22 - a12 * a21, i01 = a02 * a21 - a01 * a22;
    const f32 i02 = a01 * a12 - a02 * a11, i10 = a12 * a20 - a10 * a22;
    const f32 i11 = a00 * a22 - a02 * a20, i12 = a02 * a10 - a00 * a12;
    const f32 i20 = a10 * a21 - a11 * a20, i21 = a01 * a20 - a00 * a21;
    const f32 i22 = a00 * a11 - a01 * a10;
    const f32 det = a00 * i00 + a01 * i10 + a02 * i20;
    if (std::fabs(det) <= SingularDeterminant) return false;

    const f32 scale = 1.0f / det;
    const f32 r00 = i00 * scale, r01 = i01 * scale, r02 = i02 * scale;
    const f32 r10 = i10 * scale, r11 = i11 * scale, r12 = i12 * scale;
    const f32 r20 = i20 * scale, r21 = i21 * scale, r22 = i22 * scale;
    const f32 tx = source[12], ty = source[13], tz = source[14];
    // Every input is read by now, so out may be source.
    out = Matrix4{{r00, r10, r20, 0.0f, r01, r11, r21, 0.0f, r02, r12, r22, 0.0f,
                   -(r00 * tx + r01 * ty + r02 * tz), -(r10 * tx + r11 * ty + r12 * tz),
                   -(r20 * tx + r21 * ty + r22 * tz), 1.0f}};
    return true;
}

Matrix4& orthonormalizeMatrix(Matrix4& m) {
    Vector3 x = column(m, 0), y = column(m, 1), z = column(m, 2);
    normalizeAxis(x);
    const f32 d = dotProduct(x, y);
    if (!inUnitWindow(d)) y = y - x * d;
    normalizeAxis(y);
    const f32 d1 = dotProduct(z, x), d2 = dotProduct(z, y);
    if (!inUnitWindow(d1) || !inUnitWindow(d2)) z = z - (x * d1 + y * d2);
    normalizeAxis(z);
    setColumn(m, 0, x);
    setColumn(m, 1, y);
    setColumn(m, 2, z);
    return m;
}

void rotateMatrixAboutAxis(Matrix4& m, u32 axisIndex, f32 angle) {
    // The column pair (p, q) that a rotation about each axis turns.
    static constexpr u32 pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    if (axisIndex > 2) return;
    const f32 s = std::sin(angle), c = std::cos(angle);
    f32* p = &m[4 * pairs[axisIndex][0]];
    f32* q = &m[4 * pairs[axisIndex][1]];
    for (u32 row = 0; row < 4; ++row) {
        const f32 pv = p[row], qv = q[row];
        p[row] = pv * c + qv * s;
        q[row] = qv * c - pv * s;
    }
}

void matrixFromAxisAngle(Matrix4& m, const Vector3& axis, f32 angle) {
    const f32 lengthSq = dotProduct(axis, axis);
    if (lengthSq == 0.0f) return;
    const f32 half = angle * 0.5f;
    const Vector3 v = axis * fastReciprocalSqrt(lengthSq) * std::sin(half);
    quaternionToMatrix(m, Quaternion{std::cos(half), v.x, v.y, v.z});
}

void buildLookRotation(const Vector3& eye, const Vector3& up, Matrix4& out,
                       const Vector3& direction) {
    const Vector3 f = normalized(direction);
    const Vector3 s = normalized(crossProduct(f, up));
    const Vector3 u = crossProduct(s, f);
    out = Matrix4{{s.x, u.x, -f.x, 0.0f, s.y, u.y, -f.y, 0.0f, s.z, u.z, -f.z, 0.0f,
                   -dotProduct(s, eye), -dotProduct(u, eye), dotProduct(f, eye), 1.0f}};
}

void rotationFromDirectionAndUp(const Vector3& up, const Vector3& direction, Matrix4& out) {
    const Vector3 z = normalized(direction);
    const Vector3 x = normalized(crossProduct(up, z));
    setColumn(out, 0, x);
    setColumn(out, 1, crossProduct(z, x));
    setColumn(out, 2, z);
}

void matrixToEulerAngles(const Matrix4& m, const Vector3* scale, Vector3& out) {
    const auto inverse = [](f32 s) { return s != 0.0f ? 1.0f / s : 1.0f; };
    const f32 isx = scale ? inverse(scale->x) : 1.0f;
    const f32 isy = scale ? inverse(scale->y) : 1.0f;
    const f32 isz = scale ? inverse(scale->z) : 1.0f;
    const f32 sy = -m[2] * isx;
    const f32 cosSq = 1.0f - sy * sy;
    if (cosSq <= 1e-6f) {
        // Gimbal lock: X and Z turn about the same axis, so all of it goes to X.
        out = {atan2Float(-m[9] * isz, m[5] * isy), atan2Float(sy, 0.0f), 0.0f};
        return;
    }
    const f32 c = std::sqrt(cosSq);
    out = {atan2Float(m[6] * isy / c, m[10] * isz / c), atan2Float(sy, c),
           atan2Float(m[1] * isx / c, m[0] * isx / c)};
}

void transformPoint(const Vector3& p, Vector3& out, const Matrix4& m) {
    out = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
           m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
           m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

void transformDirection(const Vector3& v, Vector3& out, const Matrix4& m) {
    out = {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
           m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

void transformPointProjective(const Vector3& p, Vector3& out, const Matrix4& m) {
    const f32 w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    Vector3 r;
    transformPoint(p, r, m);
    out = r * (1.0f / w);
}
