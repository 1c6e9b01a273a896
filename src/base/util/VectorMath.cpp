/*
 * Implements the vector and scalar helpers that are not inline.
 */
#include "base/util/VectorMath.h"

#include "base/util/ReciprocalSqrt.h"

#include <cmath>

f32 lengthSquared(const Vector3& v) {
    return dotProduct(v, v);
}

void setVectorLength(Vector3& v, f32 length) {
    v = v * (length * fastReciprocalSqrt(dotProduct(v, v)));
}

void slerpVector3(Vector3& out, const Vector3& a, const Vector3& b, f32 t) {
    if (t <= 0.0f) {
        out = a;
        return;
    }
    if (t >= 1.0f) {
        out = b;
        return;
    }
    const f32 d = dotProduct(a, b);
    f32 wa = 1.0f - t;
    f32 wb = t;
    // Near-parallel vectors make sinTheta approach 0, so the division below is skipped and the
    // linear weights 1 - t and t stay. That also covers a dot product rounded just above 1, for
    // which acos gives NaN.
    if (1.0f - d > 1e-6f) {
        const f32 theta = std::acos(d);
        const f32 sinTheta = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / sinTheta;
        wb = std::sin(t * theta) / sinTheta;
    }
    out = a * wa + b * wb;
}

f32 absFloat(f32 x) {
    return std::fabs(x);
}

f32 atan2Float(f32 y, f32 x) {
    return static_cast<f32>(std::atan2(f64(y), f64(x)));
}

bool isPowerOfTwo(u32 n) {
    const i32 s = static_cast<i32>(n);
    return s >= 1 && (n & (n - 1)) == 0;
}
