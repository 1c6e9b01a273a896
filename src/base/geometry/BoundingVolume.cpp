/*
 * Scales a radius by the largest axis stretch of a matrix: scaling by (1, 2, 3) turns 2 into 6.
 */
#include "base/geometry/BoundingVolume.h"

#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>

f32 transformRadius(const Matrix4& m, f32 r) {
    const Vector3 x{m[0] * r, m[1] * r, m[2] * r};
    const Vector3 y{m[4] * r, m[5] * r, m[6] * r};
    const Vector3 z{m[8] * r, m[9] * r, m[10] * r};
    return std::sqrt(std::max({lengthSquared(x), lengthSquared(y), lengthSquared(z)}));
}
