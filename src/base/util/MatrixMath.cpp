/*
 * Multiplies, transposes and orthonormalizes column-major 4x4 matrices, builds rotations and view
 * matrices, reads Euler angles back and transforms points. The functions that work on whole axes
 * share small helpers that move the first three elements of a column in and out of a vector. The
 * wide product depends on a processor flag that is set once at start-up and picks the path for its
 * callers.
 */
#include "base/util/MatrixMath.h"

#include "base/util/QuaternionMath.h"
#include "base/util/ReciprocalSqrt.h"
#include "base/util/VectorMath.h"

#include <immintrin.h>

#include <cmath>
#include <utility>

namespace {

Vector3 column(const Matrix4& m, u32 c) {
    return {m[4 * c], m[4 * c + 1], m[4 * c + 2]};
}

// Element 4c + 3 is left alone, which is how the callers that rebuild axes keep the last row.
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
    // s is the reciprocal length, so a factor of 0.999995 leaves v bit for bit as it was.
    const f32 s = fastReciprocalSqrt(dotProduct(v, v));
    if (!inUnitWindow(s)) v = v * s;
}

Vector3 normalized(Vector3 v) {
    normalizeVector3(v);
    return v;
}

} // namespace

// Reads as false until its initializer has run; products made earlier during start-up take the SSE
// path and get the same bits.
const bool matrixProductsUseAvx = __builtin_cpu_supports("avx") != 0;

namespace {

// A row of four in both halves of a 256-bit register.
__attribute__((target("avx"))) __m256 inBothHalves(const f32* row) {
    const __m128 v = _mm_loadu_ps(row);
    return _mm256_set_m128(v, v);
}

// Rows i and i + 1 of a sit in one 256-bit register; each half's lane k splatted over the half
// multiplies row k of b, held in both halves.
__attribute__((target("avx"))) __m256 twoProductRows(const f32* rows, const __m256 (&b)[4]) {
    const __m256 r = _mm256_loadu_ps(rows);
    // The shuffle constants 0x00, 0x55, 0xaa and 0xff pick lane 0, 1, 2 and 3 within each half.
    // Multiply and add stay separate because a fused step would round once instead of twice and
    // differ from the SSE path.
    __m256 sum = _mm256_mul_ps(b[0], _mm256_shuffle_ps(r, r, 0x00));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(b[1], _mm256_shuffle_ps(r, r, 0x55)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(b[2], _mm256_shuffle_ps(r, r, 0xaa)));
    return _mm256_add_ps(sum, _mm256_mul_ps(b[3], _mm256_shuffle_ps(r, r, 0xff)));
}

} // namespace

__attribute__((target("avx"))) void multiplyMatrix4x4Avx(const Matrix4& a, const Matrix4& b,
                                                          Matrix4& out) {
    const __m256 rowsOfB[4] = {inBothHalves(&b.m[0]), inBothHalves(&b.m[4]),
                               inBothHalves(&b.m[8]), inBothHalves(&b.m[12])};
    const __m256 rows01 = twoProductRows(&a.m[0], rowsOfB);
    const __m256 rows23 = twoProductRows(&a.m[8], rowsOfB);
    // Stored only now, so out may be a or b.
    _mm256_storeu_ps(&out.m[0], rows01);
    _mm256_storeu_ps(&out.m[8], rows23);
}

void setIdentityMatrix4x4(Matrix4& m) {
    m = Matrix4{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void copyMatrix4(Matrix4& destination, const Matrix4& source) {
    destination = source;
}

// Swaps the six pairs 4c + r and 4r + c off the diagonal, for example 1 with 4.
void transposeMatrix4(Matrix4& m) {
    std::swap(m[1], m[4]);
    std::swap(m[2], m[8]);
    std::swap(m[3], m[12]);
    std::swap(m[6], m[9]);
    std::swap(m[7], m[13]);
    std::swap(m[11], m[14]);
}

Matrix4& orthonormalizeMatrix(Matrix4& m) {
    // X goes first and keeps its direction; the Y step uses the finished X and the Z step uses
    // both, so the order matters.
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
        // Both old values are read before either is written, since each result needs both. A
        // quarter turn about Z makes the X column the old Y and the Y column the negated old X.
        const f32 pv = p[row], qv = q[row];
        p[row] = pv * c + qv * s;
        q[row] = qv * c - pv * s;
    }
}

void matrixFromAxisAngle(Matrix4& m, const Vector3& axis, f32 angle) {
    const f32 lengthSq = dotProduct(axis, axis);
    // A zero axis has no direction and no finite reciprocal length.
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
    // The axes s, u and -f fill the rows, which inverts the camera's rotation. With eye (0, 0, 5),
    // direction (0, 0, -1) and up Y, the translation is (0, 0, -5), so the origin lands 5 units
    // down the negative Z axis.
    out = Matrix4{{s.x, u.x, -f.x, 0.0f, s.y, u.y, -f.y, 0.0f, s.z, u.z, -f.z, 0.0f,
                   -dotProduct(s, eye), -dotProduct(u, eye), dotProduct(f, eye), 1.0f}};
}

void rotationFromDirectionAndUp(const Vector3& up, const Vector3& direction, Matrix4& out) {
    const Vector3 z = normalized(direction);
    const Vector3 x = normalized(crossProduct(up, z));
    setColumn(out, 0, x);
    // z and x are perpendicular unit vectors here, so their cross product needs no normalizing.
    setColumn(out, 1, crossProduct(z, x));
    setColumn(out, 2, z);
}

void matrixToEulerAngles(const Matrix4& m, const Vector3* scale, Vector3& out) {
    // A zero scale counts as 1, which avoids a division by zero.
    const auto inverse = [](f32 s) { return s != 0.0f ? 1.0f / s : 1.0f; };
    const f32 isx = scale ? inverse(scale->x) : 1.0f;
    const f32 isy = scale ? inverse(scale->y) : 1.0f;
    const f32 isz = scale ? inverse(scale->z) : 1.0f;
    const f32 sy = -m[2] * isx;
    const f32 cosSq = 1.0f - sy * sy;
    // Also catches a sy that rounding pushed past 1, so the square root below never gets a
    // negative value.
    if (cosSq <= 1e-6f) {
        // Gimbal lock: X and Z turn about the same axis, so all of it goes to X.
        out = {atan2Float(-m[9] * isz, m[5] * isy), atan2Float(sy, 0.0f), 0.0f};
        return;
    }
    // The positive root selects the solution whose Y angle has a positive cosine.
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
    // With a last row of (0, 0, -1, 0), a point at z = -4 gets w = 4 and is divided by 4.
    const f32 w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    Vector3 r;
    transformPoint(p, r, m);
    out = r * (1.0f / w);
}
