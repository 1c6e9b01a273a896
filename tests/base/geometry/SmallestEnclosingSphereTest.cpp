/*
 * Checks computeBoundingSphere against spheres worked out by hand and against an exhaustive search
 * in double precision. bruteForceSphere asks sphereThrough for candidate spheres and keeps the
 * smallest that holds the whole set; its cost grows with the fourth power of the point count, so
 * it serves small sets. fit wraps the call for tightly packed points and owns the result, and
 * expectSphereNear compares radius and centre within a tolerance. Sets too large for the search
 * are checked by containment, a radius bound or the sphere they were generated on.
 */
#include "base/geometry/SmallestEnclosingSphere.h"
#include "../util/MathTestSupport.h"
#include "base/util/VectorMath.h"

#include <glm/gtc/matrix_inverse.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace {

struct ReferenceSphere {
    glm::dvec3 centre;
    f64 radius;
};

glm::dvec3 toDouble(const Vector3& v) {
    return {v.x, v.y, v.z};
}

// The smallest sphere through all of the given 1 to 4 points, in double precision.
std::optional<ReferenceSphere> sphereThrough(const std::vector<glm::dvec3>& p) {
    if (p.size() == 1) return ReferenceSphere{p[0], 0.0};
    if (p.size() == 2) return ReferenceSphere{(p[0] + p[1]) * 0.5, glm::length(p[1] - p[0]) * 0.5};
    const glm::dvec3 ab = p[1] - p[0], ac = p[2] - p[0];
    const glm::dvec3 n = glm::cross(ab, ac);
    const f64 nn = glm::dot(n, n);
    // The squared length of the normal vanishes when the first three points are collinear or
    // coincide; they then fix no single circle, and the division by nn below would blow up. Such
    // sets still get their sphere from a pair of outer points.
    if (nn < 1e-18) return std::nullopt;
    if (p.size() == 3) {
        // Circumcentre of a triangle relative to p[0]. For (0,0,0), (4,0,0), (2,2,0): n is (0,0,8)
        // and nn 64, the two terms are (0,256,0) and (256,-256,0), and their sum over 128 gives
        // the offset (2,0,0) with radius 2.
        const glm::dvec3 offset =
            (glm::dot(ac, ac) * glm::cross(n, ab) + glm::dot(ab, ab) * glm::cross(ac, n)) /
            (2.0 * nn);
        return ReferenceSphere{p[0] + offset, glm::length(offset)};
    }
    // Four points: the centre is equidistant from all, a 3x3 linear system.
    const glm::dvec3 ad = p[3] - p[0];
    // The glm constructor takes columns, so the transpose turns the three edges into rows. Each
    // row then states that the offset's dot product with an edge is half that edge's squared
    // length; a determinant near zero means coplanar points and no unique solution.
    const glm::dmat3 rows = glm::transpose(glm::dmat3(ab, ac, ad));
    if (std::fabs(glm::determinant(rows)) < 1e-12) return std::nullopt;
    const glm::dvec3 rhs(glm::dot(ab, ab) * 0.5, glm::dot(ac, ac) * 0.5, glm::dot(ad, ad) * 0.5);
    const glm::dvec3 offset = glm::inverse(rows) * rhs;
    return ReferenceSphere{p[0] + offset, glm::length(offset)};
}

// Tries every sphere through 1 to 4 of the points and keeps the smallest that holds them all.
ReferenceSphere bruteForceSphere(const std::vector<Vector3>& points) {
    const size_t n = points.size();
    // The huge starting radius lets the first enclosing candidate win. An empty point set would
    // return this placeholder, so callers pass at least one point.
    ReferenceSphere best{{0, 0, 0}, 1e300};
    const auto consider = [&](const std::vector<glm::dvec3>& support) {
        const std::optional<ReferenceSphere> s = sphereThrough(support);
        if (!s || s->radius >= best.radius) return;
        for (const Vector3& p : points) {
            // The slack keeps rounding from rejecting a sphere because of its own support points.
            // The absolute part matters when the radius is 0, as for a set of identical points.
            if (glm::length(toDouble(p) - s->centre) > s->radius * (1.0 + 1e-9) + 1e-9) return;
        }
        best = *s;
    };
    // Rising indices visit each subset once. Four points are enough because a smallest enclosing
    // sphere in space is fixed by at most four points on its surface. Ten points give 10 + 45 +
    // 120 + 210 = 385 candidates.
    for (size_t a = 0; a < n; ++a) {
        consider({toDouble(points[a])});
        for (size_t b = a + 1; b < n; ++b) {
            consider({toDouble(points[a]), toDouble(points[b])});
            for (size_t c = b + 1; c < n; ++c) {
                consider({toDouble(points[a]), toDouble(points[b]), toDouble(points[c])});
                for (size_t d = c + 1; d < n; ++d)
                    consider({toDouble(points[a]), toDouble(points[b]), toDouble(points[c]),
                              toDouble(points[d])});
            }
        }
    }
    return best;
}

std::unique_ptr<BoundingSphere> fit(const std::vector<Vector3>& points) {
    // An empty vector has no element to take an address from, so it passes a null pointer with
    // count 0. The last argument is the stride, 0 for packed points.
    return std::unique_ptr<BoundingSphere>(computeBoundingSphere(
        points.empty() ? nullptr : &points[0].x, static_cast<u32>(points.size()), 0));
}

void expectSphereNear(const BoundingSphere& s, const ReferenceSphere& expected, f64 tolerance,
                      const char* what = "") {
    EXPECT_TRUE(closeTo(s.radius, expected.radius, tolerance)) << what << " radius";
    EXPECT_TRUE(closeTo(s.centre.x, expected.centre.x, tolerance)) << what << " centre x";
    EXPECT_TRUE(closeTo(s.centre.y, expected.centre.y, tolerance)) << what << " centre y";
    EXPECT_TRUE(closeTo(s.centre.z, expected.centre.z, tolerance)) << what << " centre z";
}

} // namespace

TEST(SmallestEnclosingSphereTest, KnownPointSets) {
    const f32 r3 = 1.0f / std::sqrt(3.0f);
    struct Case {
        const char* name;
        std::vector<Vector3> points;
        ReferenceSphere expected;
    };
    // The expected values follow from the extreme points: the collinear set spans (0,0,0) to
    // (3,3,3), so its radius is sqrt(27) / 2 = 2.598076, and the two-point case has length 6 and
    // radius 3. The tetrahedron corners have length 1 because 3 * r3 * r3 is 1.
    const Case cases[] = {
        {"none", {}, {{0, 0, 0}, 0}},
        {"one point", {{3, -2, 5}}, {{3, -2, 5}, 0}},
        {"two points", {{0, 0, 0}, {4, 2, -4}}, {{2, 1, -2}, 3}},
        {"regular tetrahedron",
         {{r3, r3, r3}, {r3, -r3, -r3}, {-r3, r3, -r3}, {-r3, -r3, r3}},
         {{0, 0, 0}, 1}},
        {"duplicates change nothing",
         {{1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0.5f, 0}, {1, 0, 0}},
         {{0, 0, 0}, 1}},
        {"one point repeated", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {{2, 2, 2}, 0}},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {2, 2, 2}}, {{1.5, 1.5, 1.5}, 2.598076}},
        {"square",
         {{1, 0, 1}, {-1, 0, 1}, {-1, 0, -1}, {1, 0, -1}, {0, 0, 0}},
         {{0, 0, 0}, std::sqrt(2.0)}},
        {"cube corners",
         {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {2, 2, 0}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}},
         {{1, 1, 1}, std::sqrt(3.0)}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<BoundingSphere> s = fit(c.points);
        EXPECT_EQ(s->kind, BoundingVolumeKindSphere);
        expectSphereNear(*s, c.expected, 1e-5, c.name);
    }
}

TEST(SmallestEnclosingSphereTest, StrideSkipsInterleavedData) {
    // Position then a normal per vertex: 24 bytes apart; the normals lie far away.
    const f32 vertices[] = {0,   0,   0,   100, 100, 100, 4,    0,    0,
                            100, 100, 100, 2,   2,   0,   -100, -100, -100};
    const std::unique_ptr<BoundingSphere> s(computeBoundingSphere(vertices, 3, 24));
    const std::vector<Vector3> packed = {{0, 0, 0}, {4, 0, 0}, {2, 2, 0}};
    expectSphereNear(*s, bruteForceSphere(packed), 1e-5);
    const std::unique_ptr<BoundingSphere> viaZero = fit(packed);
    // Stride 0 and an explicit 12 describe the same layout of three floats, so the results must
    // agree exactly, without a tolerance.
    const std::unique_ptr<BoundingSphere> via12(computeBoundingSphere(&packed[0].x, 3, 12));
    expectBitsEqual(viaZero->centre, via12->centre);
    EXPECT_EQ(viaZero->radius, via12->radius);
}

TEST(SmallestEnclosingSphereTest, MatchesBruteForceOnRandomSets) {
    RandomInputs random;
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 2 to 10. Every third round starts from 2, 5 or 8 points and repeats the
        // first one, so duplicates are covered without passing 10 points.
        const int n = 2 + round % 9;
        std::vector<Vector3> points;
        for (int i = 0; i < n; ++i)
            points.push_back(random.vector(-10.0f, 10.0f));
        if (round % 3 == 0) points.push_back(points[0]);
        const std::unique_ptr<BoundingSphere> s = fit(points);
        const ReferenceSphere expected = bruteForceSphere(points);
        SCOPED_TRACE(round);
        expectSphereNear(*s, expected, 1e-4);
        for (const Vector3& p : points) {
            const f64 distance = glm::length(toDouble(p) - toDouble(s->centre));
            EXPECT_LE(distance, s->radius * (1.0 + 1e-4));
        }
    }
}

// Larger sets, and points on a sphere, where every point is nearly a support point.
TEST(SmallestEnclosingSphereTest, EnclosesLargeAndSphericalSets) {
    RandomInputs random;
    std::vector<Vector3> points;
    for (int i = 0; i < 2000; ++i)
        points.push_back(random.vector(-1.0f, 1.0f) * 50.0f + Vector3{100, -20, 5});
    std::unique_ptr<BoundingSphere> s = fit(points);
    for (const Vector3& p : points)
        EXPECT_LE(glm::length(toDouble(p) - toDouble(s->centre)), s->radius * (1.0 + 1e-5));
    // The points lie in a cube with half side 50, and the sphere around that cube has radius 50 *
    // sqrt(3), about 86.6. A smallest sphere cannot be larger, which catches a result that
    // encloses the points but is too loose.
    EXPECT_LE(s->radius, 50.0 * std::sqrt(3.0) * (1.0 + 1e-5));

    points.clear();
    for (int i = 0; i < 500; ++i)
        points.push_back(random.unitVector() * 3.0f + Vector3{1, 2, 3});
    s = fit(points);
    // With 500 points spread around the whole sphere, no smaller one can hold them, so the fit
    // must recover the centre and radius they were generated from.
    expectSphereNear(*s, {{1, 2, 3}, 3.0}, 1e-3);
}
