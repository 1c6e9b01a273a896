#pragma once

#include "base/util/Types.h"

// The engine's math records: plain 32-bit floats with a fixed layout, shared with
// files, shaders and physics, so nothing may be added or reordered.

struct Vector3 {
    f32 x, y, z;
};

// Rotations are unit quaternions (Hamilton convention, column vectors); w comes first.
struct Quaternion {
    f32 w, x, y, z;
};

struct DualQuaternion {
    Quaternion real;
    Quaternion dual;
};

// Unit normal and distance: n·p + d = 0 for the points p on the plane.
struct Plane {
    f32 nx, ny, nz, d;
};

// Column-major: the element of row r and column c is at index 4c + r. Columns 0-2 are
// the local X, Y and Z axes, elements 12-14 the translation; points are column vectors
// multiplied from the right (p' = M·p).
struct Matrix4 {
    f32 m[16];

    f32& operator[](u32 i) { return m[i]; }
    const f32& operator[](u32 i) const { return m[i]; }
};

static_assert(sizeof(Vector3) == 12 && sizeof(Quaternion) == 16);
static_assert(sizeof(DualQuaternion) == 32 && sizeof(Plane) == 16 && sizeof(Matrix4) == 64);
