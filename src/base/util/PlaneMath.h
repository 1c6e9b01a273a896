#pragma once

#include "base/util/MathTypes.h"

// The plane through three points, normal = normalised ((p2 − p0) × (p1 − p0)).
Plane& computePlaneFromPoints(const Vector3& p0, const Vector3& p1, Plane& out, const Vector3& p2);
// Moves the plane by m: the normal through the 3x3 part (renormalised, not the inverse
// transpose), the point −d·n through the whole matrix.
void transformPlane(Plane& plane, const Matrix4& m);
// Ray parameter of the hit; false when the ray runs parallel to the plane (within 1e-4).
bool rayPlaneDistance(const Vector3& direction, const Plane& plane, const Vector3& origin, f32& t);
// The hit point, also behind the origin; false (out untouched) for a parallel ray.
bool intersectRayPlane(const Vector3& origin, const Vector3& direction, Vector3& out,
                       const Plane& plane);
// The line common to two planes: a point on it with 0 on the dominant axis of the line and
// the unit direction B.n × A.n. False, with both outputs zero, for parallel planes.
bool intersectPlanes(const Plane& a, const Plane& b, Vector3& point, Vector3& direction);
