#pragma once

#include "base/util/MathTypes.h"

// The matrices of gluPerspective, glFrustum and glOrtho (clip-space depth from −1 to 1,
// camera looking along −Z). The field of view is vertical, in degrees.
void buildPerspectiveMatrix(Matrix4& out, f32 fovDegrees, f32 aspect, f32 nearZ, f32 farZ);
void buildFrustumMatrix(Matrix4& out, f32 left, f32 right, f32 bottom, f32 top, f32 nearZ,
                        f32 farZ);
// The depth part of a perspective projection with unit x and y scale: what a render device
// reports as its projection depth matrix.
void buildProjectionDepthMatrix(Matrix4& out, f32 nearZ, f32 farZ);
void buildOrthoMatrix(Matrix4& out, f32 left, f32 right, f32 bottom, f32 top, f32 nearZ, f32 farZ);
// The view rotation of cube-map face 0-5 (+X, −X, +Y, −Y, +Z, −Z); a face above 5 writes
// nothing.
void buildCubeFaceRotation(Matrix4& out, u32 face);

// A point to window coordinates (like gluProject): viewport holds x, y, width, height.
void projectToViewport(const Matrix4& view, const Matrix4& projection, const f32 viewport[4], f32 x,
                       f32 y, f32 z, f32& outX, f32& outY, f32& outZ);
// Window coordinates back to a point (like gluUnProject).
void unprojectFromViewport(const Matrix4& view, const Matrix4& projection, const f32 viewport[4],
                           f32 x, f32 y, f32 z, f32& outX, f32& outY, f32& outZ);
