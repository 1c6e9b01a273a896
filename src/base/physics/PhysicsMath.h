#pragma once

#include "base/util/MathTypes.h"

// Small math shared by the physics code.

// The lengths of the three axis columns; lengths within 0.00001 of 1 become exactly 1.
void getMatrixScale(const Matrix4& m, Vector3& out);
void scaleMatrixAxes(Matrix4& m, const Vector3& s);
// Lexicographic order in which components within 0.025 of each other count as equal.
bool lessWithTolerance(const Vector3& a, const Vector3& b);
// The pose moved on by r seconds at linear velocity v and angular velocity w (first-order
// quaternion step, normalised).
Matrix4 extrapolatePose(const Matrix4& pose, const Vector3& v, const Vector3& w, f32 r);
// The rotation and translation of m without its scale.
Matrix4 orthonormalized(const Matrix4& m);
