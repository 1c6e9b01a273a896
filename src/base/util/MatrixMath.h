#pragma once

#include "base/util/MathTypes.h"

#include <bit>
#include <cmath>
#include <cstring>

// Matrix4 is column-major (see MathTypes.h). Every function computes into locals before
// it stores, so an output may be the same record as an input.

void setIdentityMatrix4x4(Matrix4& m);
void copyMatrix4(Matrix4& destination, const Matrix4& source);
void transposeMatrix4(Matrix4& m);

// The products and inverses below are inline so that hot loops in other files get them
// without a call (but for the general product on processors with AVX, which calls its
// wider form). They work on whole columns in four-float vectors (one SSE register on
// x86-64; other targets get what the compiler makes of the vector extension), yet round
// every element exactly as the scalar formulas in their comments, in the same order.

// out[4i + j] = Σk a[4i + k]·b[4k + j]: the row-major product a·b, which in the
// column-major convention is b·a (apply a first, then b).
inline void multiplyMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4& out);
// The column-major product a·b of two affine matrices (apply b first, then a); their last
// rows are taken as (0, 0, 0, 1). Note the argument order opposite to multiplyMatrix4x4.
inline void multiplyAffineMatrices(const Matrix4& a, const Matrix4& b, Matrix4& out);

// General inverse by cofactors. When abs(det) < 1e-36 returns false and out holds the
// adjugate, undivided.
inline bool invertMatrix4(const Matrix4& source, Matrix4& out);
// Inverse of an affine matrix. When abs(det) of the 3x3 part ≤ 1e-36 returns false and
// leaves out untouched.
inline bool invertAffineMatrix(const Matrix4& source, Matrix4& out);

// Gram-Schmidt on the three axes; axes already within 1e-5 of the target are kept as
// they are. Translation and last row are untouched.
Matrix4& orthonormalizeMatrix(Matrix4& m);
// m := m·R(axis, angle) for axis index 0 (X), 1 (Y) or 2 (Z); other indices do nothing.
void rotateMatrixAboutAxis(Matrix4& m, u32 axisIndex, f32 angle);
// Writes only the 3x3 part; a zero axis leaves m unchanged.
void matrixFromAxisAngle(Matrix4& m, const Vector3& axis, f32 angle);

// A view matrix looking from eye along direction (like gluLookAt).
void buildLookRotation(const Vector3& eye, const Vector3& up, Matrix4& out,
                       const Vector3& direction);
// Writes only the 3x3 part: columns x = normalised (up × z), y = z × x, z = direction.
void rotationFromDirectionAndUp(const Vector3& up, const Vector3& direction, Matrix4& out);
// Angles with m = Rz(z)·Ry(y)·Rx(x); scale (may be null) is divided out of the axes first.
void matrixToEulerAngles(const Matrix4& m, const Vector3* scale, Vector3& out);

void transformPoint(const Vector3& p, Vector3& out, const Matrix4& m);
void transformDirection(const Vector3& v, Vector3& out, const Matrix4& m);
// As transformPoint, then divided by w (not checked for zero).
void transformPointProjective(const Vector3& p, Vector3& out, const Matrix4& m);

// The determinant below which the inverses treat a matrix as singular.
inline constexpr f32 SingularMatrixDeterminant = 1e-36f;

// Four floats, lane i being row i of a column.
typedef f32 Float4 __attribute__((vector_size(16)));

inline Float4 loadMatrixColumn(const Matrix4& m, u32 c) {
    Float4 v;
    std::memcpy(&v, &m.m[4 * c], sizeof v);
    return v;
}

inline void storeMatrixColumn(Matrix4& m, u32 c, Float4 v) {
    std::memcpy(&m.m[4 * c], &v, sizeof v);
}

// Lanes picked from p (indices 0-3) and q (4-7).
template <int i0, int i1, int i2, int i3>
inline Float4 shuffleLanes(Float4 p, Float4 q) {
    return __builtin_shufflevector(p, q, i0, i1, i2, i3);
}

template <int i0, int i1, int i2, int i3>
inline Float4 shuffleLanes(Float4 v) {
    return shuffleLanes<i0, i1, i2, i3>(v, v);
}

// Lane i of v in every lane.
template <int i>
inline Float4 splatLane(Float4 v) {
    return shuffleLanes<i, i, i, i>(v);
}

// Transposes the four vectors as the rows (or columns) of a 4x4 block.
inline void transposeLanes(Float4& v0, Float4& v1, Float4& v2, Float4& v3) {
    const Float4 lo01 = shuffleLanes<0, 4, 1, 5>(v0, v1), hi01 = shuffleLanes<2, 6, 3, 7>(v0, v1);
    const Float4 lo23 = shuffleLanes<0, 4, 1, 5>(v2, v3), hi23 = shuffleLanes<2, 6, 3, 7>(v2, v3);
    v0 = shuffleLanes<0, 1, 4, 5>(lo01, lo23);
    v1 = shuffleLanes<2, 3, 6, 7>(lo01, lo23);
    v2 = shuffleLanes<0, 1, 4, 5>(hi01, hi23);
    v3 = shuffleLanes<2, 3, 6, 7>(hi01, hi23);
}

// v with its last lane replaced by w: a mask and an or, cheaper than a shuffle.
inline Float4 withLastLane(Float4 v, f32 w) {
    typedef u32 UInt4 __attribute__((vector_size(16)));
    const UInt4 firstThree = {~0u, ~0u, ~0u, 0u};
    return std::bit_cast<Float4>((std::bit_cast<UInt4>(v) & firstThree) |
                                 std::bit_cast<UInt4>(Float4{0.0f, 0.0f, 0.0f, w}));
}

inline void multiplyMatrix4x4Sse(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    // Row i of the row-major result is Σk a[4i + k]·(row k of b); the rows of b are the
    // columns of the storage.
    const Float4 b0 = loadMatrixColumn(b, 0), b1 = loadMatrixColumn(b, 1);
    const Float4 b2 = loadMatrixColumn(b, 2), b3 = loadMatrixColumn(b, 3);
    Float4 r[4];
    for (u32 i = 0; i < 4; ++i) {
        const Float4 ai = loadMatrixColumn(a, i);
        r[i] = b0 * splatLane<0>(ai) + b1 * splatLane<1>(ai) + b2 * splatLane<2>(ai) +
               b3 * splatLane<3>(ai);
    }
    // Stored only now, so out may be a or b.
    for (u32 i = 0; i < 4; ++i)
        storeMatrixColumn(out, i, r[i]);
}

// Processors with AVX take two rows of the product per instruction (MatrixMath.cpp); the
// sums are the same, in the same order, so both paths give the same bits.
extern const bool matrixProductsUseAvx;
void multiplyMatrix4x4Avx(const Matrix4& a, const Matrix4& b, Matrix4& out);

inline void multiplyMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    if (matrixProductsUseAvx)
        multiplyMatrix4x4Avx(a, b, out);
    else
        multiplyMatrix4x4Sse(a, b, out);
}

inline void multiplyAffineMatrices(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    // out[r + 4c] = Σk<3 a[r + 4k]·b[k + 4c] (+ a[12 + r] for the translation column c = 3).
    const Float4 a0 = loadMatrixColumn(a, 0), a1 = loadMatrixColumn(a, 1),
                 a2 = loadMatrixColumn(a, 2);
    Float4 r[4];
    for (u32 c = 0; c < 4; ++c) {
        const Float4 bc = loadMatrixColumn(b, c);
        r[c] = a0 * splatLane<0>(bc) + a1 * splatLane<1>(bc) + a2 * splatLane<2>(bc);
    }
    r[3] += loadMatrixColumn(a, 3);
    // The last row is set in the registers: whole-column stores only.
    for (u32 c = 0; c < 3; ++c)
        storeMatrixColumn(out, c, withLastLane(r[c], 0.0f));
    storeMatrixColumn(out, 3, withLastLane(r[3], 1.0f));
}

inline bool invertMatrix4(const Matrix4& source, Matrix4& out) {
    // aRC is row R, column C of source; the cofactor formulas read by rows, so transpose.
    Float4 row0 = loadMatrixColumn(source, 0), row1 = loadMatrixColumn(source, 1);
    Float4 row2 = loadMatrixColumn(source, 2), row3 = loadMatrixColumn(source, 3);
    transposeLanes(row0, row1, row2, row3);

    // The 2x2 determinants of rows 0-1 (s) and rows 2-3 (c) of column pairs (j, k):
    // s0..s5 = pairs 01, 02, 03, 12, 13, 23; sJK = a0J·a1K − a1J·a0K, the same for c.
    // Each set comes as (0, 1, 2, 3) and (4, 5, 4, 5).
    const auto determinants = [](Float4 p, Float4 q, Float4& low, Float4& high) {
        low = shuffleLanes<0, 0, 0, 1>(p) * shuffleLanes<1, 2, 3, 2>(q) -
              shuffleLanes<0, 0, 0, 1>(q) * shuffleLanes<1, 2, 3, 2>(p);
        high = shuffleLanes<1, 2, 1, 2>(p) * splatLane<3>(q) -
               shuffleLanes<1, 2, 1, 2>(q) * splatLane<3>(p);
    };
    Float4 s03, s45, c03, c45;
    determinants(row0, row1, s03, s45);
    determinants(row2, row3, c03, c45);

    // Adjugate column 0 is (b00, b10, b20, b30) with
    //   b00 = a11·c5 − a12·c4 + a13·c3,   b10 = −a10·c5 + a12·c2 − a13·c1,
    //   b20 = a10·c4 − a11·c2 + a13·c0,   b30 = −a10·c3 + a11·c1 − a12·c0,
    // that is (+, −, +, −) times p.yxxx·(c5, c5, c4, c3) − p.zzyy·(c4, c2, c2, c1) +
    // p.wwwz·(c3, c1, c0, c0) with p = row 1. Column 1 is the same with row 0 and the
    // opposite signs; columns 2 and 3 use s with rows 3 and 2. Negation is exact, so the
    // signs can wait for the final scaling.
    const auto unsignedColumn = [](Float4 p, Float4 d03, Float4 d45) {
        return shuffleLanes<1, 0, 0, 0>(p) * shuffleLanes<1, 1, 0, 7>(d45, d03) -
               shuffleLanes<2, 2, 1, 1>(p) * shuffleLanes<0, 6, 6, 5>(d45, d03) +
               shuffleLanes<3, 3, 3, 2>(p) * shuffleLanes<3, 1, 0, 0>(d03);
    };
    const Float4 b0 = unsignedColumn(row1, c03, c45), b1 = unsignedColumn(row0, c03, c45);
    const Float4 b2 = unsignedColumn(row3, s03, s45), b3 = unsignedColumn(row2, s03, s45);

    // det = a00·b00 + a01·b10 + a02·b20 + a03·b30, summed in that order.
    const Float4 terms = row0 * b0;
    const f32 det = terms[0] - terms[1] + terms[2] - terms[3];
    const bool invertible = std::fabs(det) >= SingularMatrixDeterminant;
    // A singular matrix leaves the adjugate undivided.
    const f32 scale = invertible ? 1.0f / det : 1.0f;
    const Float4 even = Float4{1.0f, -1.0f, 1.0f, -1.0f} * scale;
    const Float4 odd = -even;
    storeMatrixColumn(out, 0, b0 * even);
    storeMatrixColumn(out, 1, b1 * odd);
    storeMatrixColumn(out, 2, b2 * even);
    storeMatrixColumn(out, 3, b3 * odd);
    return invertible;
}

inline bool invertAffineMatrix(const Matrix4& source, Matrix4& out) {
    // The rows of the inverse 3x3 part are the cross products of its columns over det;
    // the last lanes are never read.
    const Float4 c0 = loadMatrixColumn(source, 0), c1 = loadMatrixColumn(source, 1);
    const Float4 c2 = loadMatrixColumn(source, 2), translation = loadMatrixColumn(source, 3);
    const auto yzx = [](Float4 v) { return shuffleLanes<1, 2, 0, 3>(v); };
    const auto zxy = [](Float4 v) { return shuffleLanes<2, 0, 1, 3>(v); };
    const Float4 c0yzx = yzx(c0), c1yzx = yzx(c1), c2yzx = yzx(c2);
    const Float4 c0zxy = zxy(c0), c1zxy = zxy(c1), c2zxy = zxy(c2);
    const Float4 i0 = c1yzx * c2zxy - c1zxy * c2yzx;
    const Float4 i1 = c2yzx * c0zxy - c2zxy * c0yzx;
    const Float4 i2 = c0yzx * c1zxy - c0zxy * c1yzx;

    // det = a00·i00 + a01·i10 + a02·i20.
    const f32 det = c0[0] * i0[0] + c1[0] * i1[0] + c2[0] * i2[0];
    if (std::fabs(det) <= SingularMatrixDeterminant) return false;

    // Scaled, then transposed into columns; the zero fourth row gives them their zero
    // last lanes.
    const f32 scale = 1.0f / det;
    Float4 x = i0 * scale, y = i1 * scale, z = i2 * scale, fourthRow{};
    transposeLanes(x, y, z, fourthRow);
    // translation = −(inverse3x3 · source translation).
    const Float4 t = -(x * splatLane<0>(translation) + y * splatLane<1>(translation) +
                       z * splatLane<2>(translation));
    // Every input is read by now, so out may be source.
    storeMatrixColumn(out, 0, x);
    storeMatrixColumn(out, 1, y);
    storeMatrixColumn(out, 2, z);
    storeMatrixColumn(out, 3, withLastLane(t, 1.0f));
    return true;
}
