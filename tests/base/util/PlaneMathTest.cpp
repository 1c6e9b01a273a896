/*
 * Checks plane construction, transformation and intersection, mainly by putting points into the
 * plane equation and expecting zero. A plane holds a normal and d with nx * x + ny * y + nz * z +
 * d = 0, so y = 2 is stored as (0, 1, 0, -2). Random cases that are close to degenerate are
 * skipped, because rounding there would swamp the tolerances.
 */
#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Signed distance of p from the plane, true to scale only for a unit normal. The products are
// formed in double so that the check adds hardly any rounding.
f64 distanceTo(const Plane& plane, const Vector3& p) {
    return f64(plane.nx) * p.x + f64(plane.ny) * p.y + f64(plane.nz) * p.z + plane.d;
}

TEST(PlaneMath, PlaneFromPointsContainsThemWithAUnitNormal) {
    RandomInputs in;
    for (int i = 0; i < 200; ++i) {
        const Vector3 p0 = in.vector(), p1 = in.vector(), p2 = in.vector();
        // The operand order fixes which side the normal faces: for (0,0,0), (1,0,0), (0,1,0) it is
        // (0, 0, -1).
        const glm::dvec3 cross = glm::cross(glm::dvec3(toGlm(p2 - p0)), glm::dvec3(toGlm(p1 - p0)));
        if (glm::length(cross) < 0.1) continue;
        Plane plane;
        // The function returns a reference to the plane passed in, which is its third argument,
        // between the points.
        EXPECT_EQ(&computePlaneFromPoints(p0, p1, plane, p2), &plane);
        const glm::dvec3 n = glm::normalize(cross);
        EXPECT_TRUE(closeTo(plane.nx, n.x, 1e-6) && closeTo(plane.ny, n.y, 1e-6) &&
                    closeTo(plane.nz, n.z, 1e-6));
        for (const Vector3& p : {p0, p1, p2})
            EXPECT_TRUE(closeTo(distanceTo(plane, p), 0, 1e-6));
    }
}

TEST(PlaneMath, TransformedPlaneContainsTheTransformedPoints) {
    RandomInputs in;
    for (int i = 0; i < 200; ++i) {
        // Rotation and translation only: normals move with the 3x3 part.
        const glm::mat4 g = glm::rotate(glm::translate(glm::mat4(1.0f), toGlm(in.vector())),
                                        in.uniform(-3, 3), toGlm(in.unitVector()));
        const Matrix4 m = fromGlm(g);
        const Vector3 p0 = in.vector(), p1 = in.vector(), p2 = in.vector();
        // Nearly collinear points do not fix a plane well enough to test.
        if (glm::length(glm::cross(toGlm(p2 - p0), toGlm(p1 - p0))) < 0.1f) continue;
        Plane plane;
        computePlaneFromPoints(p0, p1, plane, p2);
        transformPlane(plane, m);
        for (const Vector3& p : {p0, p1, p2}) {
            Vector3 moved;
            transformPoint(p, moved, m);
            // The plane and the point have each been through the matrix, so the rounding of both
            // adds up here.
            EXPECT_TRUE(closeTo(distanceTo(plane, moved), 0, 2e-6));
        }
        // The squared length must still be 1, since a rotation keeps the normal's length.
        EXPECT_TRUE(
            closeTo(f64(plane.nx) * plane.nx + f64(plane.ny) * plane.ny + f64(plane.nz) * plane.nz,
                    1, 1e-6));
    }
}

TEST(PlaneMath, RayIntersection) {
    const Plane floor = {0, 1, 0, -2}; // y = 2
    struct Case {
        const char* name;
        Vector3 origin, direction;
        bool hits;
        Vector3 point;
    };
    // The hit is origin + t * direction. From y = 6 with direction 2, t is (2 - 6) / 2 = -2, so a
    // plane behind the origin still counts as hit. A slope of exactly 1e-4 is accepted with t = 2
    // / 1e-4 = 20000, while 0.9e-4 counts as parallel.
    const Case cases[] = {
        {"straight down", {1, 5, 3}, {0, -1, 0}, true, {1, 2, 3}},
        {"slanted", {0, 0, 0}, {1, 2, 0}, true, {1, 2, 0}},
        {"plane behind the origin", {0, 6, 0}, {0, 2, 0}, true, {0, 2, 0}},
        {"parallel", {0, 0, 0}, {1, 0, 0}, false, {}},
        {"parallel within 1e-4", {0, 0, 0}, {1, 0.9e-4f, 0}, false, {}},
        {"just steep enough", {0, 0, 0}, {0, 1e-4f, 1}, true, {0, 2, 20000}},
    };
    for (const Case& c : cases) {
        Vector3 out = {7, 7, 7};
        EXPECT_EQ(intersectRayPlane(c.origin, c.direction, out, floor), c.hits) << c.name;
        // On a miss the output must keep its 7s.
        const Vector3 expected = c.hits ? c.point : Vector3{7, 7, 7};
        EXPECT_TRUE(closeTo(out.x, expected.x, 1e-6) && closeTo(out.y, expected.y, 1e-6) &&
                    closeTo(out.z, expected.z, 1e-6))
            << c.name;
    }
    f32 t = 0;
    EXPECT_TRUE(rayPlaneDistance({0, 2, 0}, floor, {0, 6, 0}, t));
    // t counts lengths of the direction, not units of distance: 6 + 2t = 2 gives -2, although the
    // plane is 4 away.
    EXPECT_EQ(t, -2.0f);
}

TEST(PlaneMath, IntersectPlanesGivesAPointOnBothAndTheUnitDirection) {
    RandomInputs in;
    for (int i = 0; i < 200; ++i) {
        const Vector3 na = in.unitVector(), nb = in.unitVector();
        const Plane a = {na.x, na.y, na.z, in.uniform(-2, 2)};
        const Plane b = {nb.x, nb.y, nb.z, in.uniform(-2, 2)};
        // The line runs along b's normal crossed with a's; the other order would reverse it.
        const glm::dvec3 expected = glm::cross(glm::dvec3(toGlm(nb)), glm::dvec3(toGlm(na)));
        if (glm::length(expected) < 0.3) continue;
        Vector3 point, direction;
        ASSERT_TRUE(intersectPlanes(a, b, point, direction));
        // Finding the point divides by a component of the cross product, which magnifies rounding,
        // so the tolerance is wider. With a length of at least 0.3, the largest component is at
        // least about 0.17.
        EXPECT_TRUE(closeTo(distanceTo(a, point), 0, 1e-5));
        EXPECT_TRUE(closeTo(distanceTo(b, point), 0, 1e-5));
        const glm::dvec3 unit = glm::normalize(expected);
        EXPECT_TRUE(closeTo(direction.x, unit.x, 1e-6) && closeTo(direction.y, unit.y, 1e-6) &&
                    closeTo(direction.z, unit.z, 1e-6));
        // The point lies on the plane through the origin across the dominant axis.
        const f64 dominant =
            std::fmax(std::fabs(unit.x), std::fmax(std::fabs(unit.y), std::fabs(unit.z)));
        // Comparing with == is sound because fmax returns one of its arguments unchanged.
        const f64 onAxis = dominant == std::fabs(unit.x)   ? point.x
                           : dominant == std::fabs(unit.y) ? point.y
                                                           : point.z;
        EXPECT_EQ(onAxis, 0.0);
    }
}

TEST(PlaneMath, ParallelPlanesDoNotIntersect) {
    Vector3 point = {1, 2, 3}, direction = {4, 5, 6};
    // Opposite normals are parallel too. Failure must overwrite both outputs with zeros, and the
    // bit comparison below accepts 0 but not -0.
    EXPECT_FALSE(intersectPlanes({0, 0, 1, 1}, {0, 0, -1, 4}, point, direction));
    expectBitsEqual(point, {0, 0, 0});
    expectBitsEqual(direction, {0, 0, 0});
}

} // namespace
