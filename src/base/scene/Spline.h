#pragma once

#include "base/util/MathTypes.h"

#include <vector>

// A curve through 3D points, sampled by a parameter t from 0 to 1 that runs in proportion
// to the length along the curve. Built whole by its constructor and not changed afterwards.
// A curve of fewer than two points (or of length 0) evaluates to its point (or the origin).
class Spline {
public:
    virtual ~Spline() = default;

    virtual void evaluate(f32 t, Vector3& out) const = 0;
    // A new curve of the same kind and points, owned by the caller.
    virtual Spline* clone() const = 0;

    // Unit direction of travel at t, turned by the rotation part of m. A curve without a
    // direction there (a single point, length 0) travels along −z.
    static Vector3 getDirection(const Spline& spline, f32 t, const Matrix4& m);
    // Euler angles (x, y, z) of the frame whose z axis points against the direction of
    // travel and whose x axis is z × up (another axis when the travel is parallel to up).
    static Vector3 getOrientation(const Spline& spline, f32 t, const Matrix4& m,
                                  const Vector3& up);

    bool isClosed() const { return closed != 0; }
    u32 getPointCount() const { return pointCount; }
    f32 getLength() const { return length; }
    // The given points, the first at index 0.
    const Vector3& getPoint(u32 index) const { return points[leadingPadCount + index]; }
    const std::vector<Vector3>& getControlPoints() const { return points; }
    u32 getLeadingPadCount() const { return leadingPadCount; }
    const std::vector<f32>& getCumulativeLengths() const { return cumulativeLengths; }

protected:
    Spline(u32 closed, const Vector3* givenPoints, u32 count, u32 leadingPad, u32 trailingPad);
    virtual void recomputeParameterization() = 0;

    u32 closed;
    std::vector<f32> cumulativeLengths; // curve length from the start to each knot
    std::vector<Vector3> points;        // the given points between the pad points
    u32 leadingPadCount;
    u32 trailingPadCount;
    u32 pointCount;
    f32 length = 0.0f;
};

// Euclidean distance of two points.
f32 pointDistance(const Vector3& a, const Vector3& b);

// Bisection of ascending values between lo and hi (hi − lo ≥ 1): the index lo ≤ i < hi at
// which the search ends, the last whose value is at most key (lo when none is).
u32 searchAscending(const f32* values, u32 lo, u32 hi, f32 key);
