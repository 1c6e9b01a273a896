#pragma once

#include "base/util/MathTypes.h"

// Matrix4 is column-major (see MathTypes.h). Every function computes into locals before
// it stores, so an output may be the same record as an input.

void setIdentityMatrix4x4(Matrix4& m);
void copyMatrix4(Matrix4& destination, const Matrix4& source);
void transposeMatrix4(Matrix4& m);

// out[4i + j] = Σk a[4i + k]·b[4k + j]: the row-major product a·b, which in the
// column-major convention is b·a (apply a first, then b).
void multiplyMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4& out);
// The column-major product a·b of two affine matrices (apply b first, then a); their last
// rows are taken as (0, 0, 0, 1). Note the argument order opposite to multiplyMatrix4x4.
void multiplyAffineMatrices(const Matrix4& a, const Matrix4& b, Matrix4& out);

// General inverse by cofactors. When abs(det) < 1e-36 returns false and out holds the
// adjugate, undivided.
bool invertMatrix4(const Matrix4& source, Matrix4& out);
// Inverse of an affine matrix. When abs(det) of the 3x3 part ≤ 1e-36 returns false and
// leaves out untouched.
bool invertAffineMatrix(const Matrix4& source, Matrix4& out);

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
