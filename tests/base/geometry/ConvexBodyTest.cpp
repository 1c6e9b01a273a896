/*
 * Checks a convex body stored as a list of polygons: building it from quads, cutting it by planes
 * and boxes, and collecting its distinct points. The tests start mostly from the cube from -1 to
 * 1, clip it and compare the collected points as a set, so that vertex order does not matter,
 * while expectWellFormed looks at each polygon by itself. The last test makes random cuts and
 * compares them with a brute-force intersection of the same planes, then checks that the surface
 * is closed.
 */
#include "base/geometry/ConvexBody.h"
#include "../util/MathTestSupport.h"
#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/util/VectorMath.h"

#include <vector>

namespace {

// The six faces of the box [lo, hi] as quads, corners in cyclic order.
std::vector<Vector3> boxQuads(const Vector3& lo, const Vector3& hi) {
    const auto c = [&](int x, int y, int z) {
        return Vector3{x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z};
    };
    // Four points per face, in the order -x, +x, -y, +y, -z, +z. Each quad is wound so that its
    // cross product points into the box.
    return {c(0, 0, 0), c(0, 1, 0), c(0, 1, 1), c(0, 0, 1), c(1, 0, 0), c(1, 0, 1),
            c(1, 1, 1), c(1, 1, 0), c(0, 0, 0), c(0, 0, 1), c(1, 0, 1), c(1, 0, 0),
            c(0, 1, 0), c(1, 1, 0), c(1, 1, 1), c(0, 1, 1), c(0, 0, 0), c(1, 0, 0),
            c(1, 1, 0), c(0, 1, 0), c(0, 0, 1), c(0, 1, 1), c(1, 1, 1), c(1, 0, 1)};
}

ConvexBody cubeBody() {
    ConvexBody body;
    body.defineFromQuads(boxQuads({-1, -1, -1}, {1, 1, 1}));
    return body;
}

Plane normalisedPlane(Vector3 n, f32 d) {
    // Dividing d along with the normal leaves the plane where it was and turns n·p + d into a true
    // distance, which the tolerances assume.
    const f32 length = std::sqrt(lengthSquared(n));
    return {n.x / length, n.y / length, n.z / length, d / length};
}

std::vector<Vector3> collect(const ConvexBody& body) {
    std::vector<Vector3> points;
    body.collectPoints(points);
    return points;
}

bool containsPointNear(const std::vector<Vector3>& points, const Vector3& p, f32 tolerance) {
    for (const Vector3& q : points) {
        if (pointsEqualWithin(p, q, tolerance)) return true;
    }
    return false;
}

// Both sets hold the same points within tolerance.
void expectSamePoints(const std::vector<Vector3>& actual, const std::vector<Vector3>& expected,
                      f32 tolerance = 1e-3f) {
    // The size check is needed beside the two searches, as two points close together could both
    // match the same partner.
    EXPECT_EQ(actual.size(), expected.size());
    for (const Vector3& p : expected)
        EXPECT_TRUE(containsPointNear(actual, p, tolerance)) << p.x << " " << p.y << " " << p.z;
    for (const Vector3& p : actual)
        EXPECT_TRUE(containsPointNear(expected, p, tolerance)) << p.x << " " << p.y << " " << p.z;
}

// Each polygon is closed and planar, and its consecutive vertices are distinct.
void expectWellFormed(const ConvexBody& body) {
    for (const auto& polygon : body.polygons) {
        const std::vector<Vector3>& v = polygon->vertices;
        // The assertion leaves only this helper, not the calling test. With fewer than three
        // vertices there is no normal to compute below.
        ASSERT_GE(v.size(), 3u);
        // The cross products of successive vertices add up to a vector along the polygon's normal,
        // wherever the origin lies. Unlike the product of just two edges, this also works if three
        // vertices in a row are collinear.
        Vector3 normal{0, 0, 0};
        for (size_t i = 0; i < v.size(); ++i)
            normal = normal + crossProduct(v[i], v[(i + 1) % v.size()]);
        normalizeVector3(normal);
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_NEAR(dotProduct(normal, v[i] - v[0]), 0.0f, 1e-3f);
            EXPECT_FALSE(pointsEqualWithin(v[i], v[(i + 1) % v.size()], 1e-4f));
        }
    }
}

// The vertices of the polytope cut by the planes (n·p + d ≤ 0 inside): every point where
// three planes meet that no plane cuts away.
std::vector<Vector3> polytopeVertices(const std::vector<Plane>& planes) {
    std::vector<Vector3> out;
    const size_t n = planes.size();
    for (size_t a = 0; a < n; ++a) {
        for (size_t b = a + 1; b < n; ++b) {
            for (size_t c = b + 1; c < n; ++c) {
                // glm builds the matrix from columns; transposing makes the normals its rows, so
                // that rows · p = -d states all three plane equations at once.
                const glm::dmat3 rows = glm::transpose(
                    glm::dmat3(glm::dvec3(planes[a].nx, planes[a].ny, planes[a].nz),
                               glm::dvec3(planes[b].nx, planes[b].ny, planes[b].nz),
                               glm::dvec3(planes[c].nx, planes[c].ny, planes[c].nz)));
                // A determinant near 0 means that the planes have no single common point, for
                // example if two of them are parallel.
                if (std::fabs(glm::determinant(rows)) < 1e-6) continue;
                const glm::dvec3 p =
                    glm::inverse(rows) * glm::dvec3(-planes[a].d, -planes[b].d, -planes[c].d);
                // The point lies on its own three planes, so without the small tolerance rounding
                // could reject it. Where more than three planes meet, the same point turns up
                // several times and is kept once.
                bool inside = true;
                for (const Plane& q : planes)
                    inside = inside && q.nx * p.x + q.ny * p.y + q.nz * p.z + q.d <= 1e-6;
                const Vector3 v{f32(p.x), f32(p.y), f32(p.z)};
                if (inside && !containsPointNear(out, v, 1e-3f)) out.push_back(v);
            }
        }
    }
    return out;
}

const std::vector<Vector3> unitCubeCorners = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                              {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};

} // namespace

TEST(ConvexBodyTest, DefineFromQuadsAndCollectPoints) {
    ConvexBody body;
    // Only full groups of four become polygons: ten points give two and the last two are dropped.
    // Three points give none, and the polygons defined before are gone as well.
    body.defineFromQuads(std::vector<Vector3>(10, Vector3{1, 2, 3}));
    EXPECT_EQ(body.polygons.size(), 2u);
    body.defineFromQuads(std::vector<Vector3>(3, Vector3{1, 2, 3}));
    EXPECT_TRUE(body.polygons.empty());

    const ConvexBody cube = cubeBody();
    ASSERT_EQ(cube.polygons.size(), 6u);
    const std::vector<Vector3> points = collect(cube);
    // Each corner belongs to three faces, so the 24 stored vertices come down to 8 points.
    expectSamePoints(points, unitCubeCorners, 1e-6f);

    // Points closer than 0.001 merge, the first one found staying.
    ConvexBody near;
    near.defineFromQuads({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.0009f, 0, 0}});
    EXPECT_EQ(collect(near).size(), 3u);
}

TEST(ConvexBodyTest, PointsEqualWithinIsStrict) {
    // The straight-line distance here is exactly 0.75 and would fail a strict comparison. The test
    // passes because the coordinates are compared one by one, the largest difference being 0.5.
    EXPECT_TRUE(pointsEqualWithin({0, 0, 0}, {0.5f, -0.5f, 0.25f}, 0.75f));
    EXPECT_FALSE(pointsEqualWithin({0, 0, 0}, {0, 0.5f, 0}, 0.5f));
    EXPECT_FALSE(pointsEqualWithin({0, 0, 0}, {0, 0, -2}, 1.0f));
}

TEST(ConvexBodyTest, FindAndEraseEdgeMatchesEitherEnd) {
    ConvexBody::EdgeCollection edges;
    edges.emplace(Vector3{0, 0, 0}, Vector3{1, 0, 0});
    edges.emplace(Vector3{2, 0, 0}, Vector3{5, 5, 5});
    edges.emplace(Vector3{3, 0, 0}, Vector3{0.0005f, 0, 0});
    Vector3 next{};
    // The first edge in order that has an end at the point wins.
    ASSERT_TRUE(ConvexBody::findAndEraseEdge({0, 0, 0}, edges, next));
    expectBitsEqual(next, {1, 0, 0});
    // The first edge was erased by the call before, so now the edge ending at x = 0.0005 matches
    // within the tolerance, and its other end is returned. The edge from (2, 0, 0) is left,
    // touching the point with neither end.
    ASSERT_TRUE(ConvexBody::findAndEraseEdge({0, 0, 0}, edges, next));
    expectBitsEqual(next, {3, 0, 0});
    EXPECT_FALSE(ConvexBody::findAndEraseEdge({0, 0, 0}, edges, next));
    ASSERT_TRUE(ConvexBody::findAndEraseEdge({5, 5, 5}, edges, next));
    expectBitsEqual(next, {2, 0, 0});
    EXPECT_TRUE(edges.empty());
}

TEST(ConvexBodyTest, ClipByPlaneCases) {
    struct Case {
        const char* name;
        Plane plane;
        size_t polygons;
        size_t closingVertices; // 0 when the last polygon is no closing one
        std::vector<Vector3> points;
    };
    // The side with n·p + d ≤ 0 is kept. Cutting at x = 0 removes the +x face and adds a closing
    // one, so there are still 6. The corner cut keeps x + y + z ≤ 2: only (1, 1, 1) with sum 3
    // goes, its three edges are cut at sum 2, and a triangle becomes the 7th polygon.
    const Case cases[] = {
        {"through the centre",
         {1, 0, 0, 0},
         6,
         4,
         {{-1, -1, -1},
          {0, -1, -1},
          {-1, 1, -1},
          {0, 1, -1},
          {-1, -1, 1},
          {0, -1, 1},
          {-1, 1, 1},
          {0, 1, 1}}},
        {"missing, all inside", {0, 1, 0, -5}, 6, 0, unitCubeCorners},
        {"missing, all outside", {0, 1, 0, 5}, 0, 0, {}},
        {"cutting a corner off",
         normalisedPlane({1, 1, 1}, -2),
         7,
         3,
         {{-1, -1, -1},
          {1, -1, -1},
          {-1, 1, -1},
          {1, 1, -1},
          {-1, -1, 1},
          {1, -1, 1},
          {-1, 1, 1},
          {0, 1, 1},
          {1, 0, 1},
          {1, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvexBody body = cubeBody();
        body.clipByPlane(c.plane);
        ASSERT_EQ(body.polygons.size(), c.polygons);
        expectWellFormed(body);
        expectSamePoints(collect(body), c.points);
        if (c.closingVertices == 0) continue;
        // The closing polygon is appended last. Its vertices have to lie on the cutting plane
        // itself.
        const std::vector<Vector3>& closing = body.polygons.back()->vertices;
        ASSERT_EQ(closing.size(), c.closingVertices);
        for (const Vector3& v : closing)
            EXPECT_NEAR(dotProduct({c.plane.nx, c.plane.ny, c.plane.nz}, v) + c.plane.d, 0.0f,
                        1e-5f);
    }

    ConvexBody empty;
    empty.clipByPlane({1, 0, 0, 0});
    EXPECT_TRUE(empty.polygons.empty());
}

TEST(ConvexBodyTest, ClipByBoxKeepsTheOverlap) {
    ConvexBody body = cubeBody();
    // The overlap runs from 0 to 1, -0.5 to 1 and 0.25 to 1: the lower limits come from the box,
    // the upper ones from the cube, whose faces the box does not reach.
    body.clipByBox(BoundingAxisAlignedBox({0, -0.5f, 0.25f}, {3, 3, 3}));
    expectWellFormed(body);
    EXPECT_EQ(body.polygons.size(), 6u);
    expectSamePoints(collect(body), {{0, -0.5f, 0.25f},
                                     {1, -0.5f, 0.25f},
                                     {0, 1, 0.25f},
                                     {1, 1, 0.25f},
                                     {0, -0.5f, 1},
                                     {1, -0.5f, 1},
                                     {0, 1, 1},
                                     {1, 1, 1}});

    ConvexBody apart = cubeBody();
    apart.clipByBox(BoundingAxisAlignedBox({2, 2, 2}, {3, 3, 3}));
    EXPECT_TRUE(apart.polygons.empty());
}

// Repeated random cuts agree with the vertices found by intersecting the planes directly.
TEST(ConvexBodyTest, RandomCutsMatchPlaneIntersections) {
    RandomInputs random;
    int nonEmpty = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        ConvexBody body = cubeBody();
        // The cube's own faces as planes, x - 1 ≤ 0 and so on, so that the reference knows the
        // starting shape. Each cut is added to the list as well.
        std::vector<Plane> planes = {{1, 0, 0, -1},  {-1, 0, 0, -1}, {0, 1, 0, -1},
                                     {0, -1, 0, -1}, {0, 0, 1, -1},  {0, 0, -1, -1}};
        const int cuts = 1 + round % 3;
        for (int i = 0; i < cuts; ++i) {
            const Vector3 n = random.unitVector();
            // The cube contains the unit sphere, so a plane at most 0.5 from the centre is sure to
            // pass through the starting cube. Later cuts can still miss what is left or remove it
            // entirely.
            const Plane plane{n.x, n.y, n.z, random.uniform(-0.5f, 0.5f)};
            body.clipByPlane(plane);
            planes.push_back(plane);
        }
        expectWellFormed(body);
        const std::vector<Vector3> expected = polytopeVertices(planes);
        expectSamePoints(collect(body), expected, 2e-3f);
        // A closed surface, every edge shared by two polygons: V − E + F = 2 (Euler). Vertices
        // are told apart finely here, as a cut near a corner leaves two close ones.
        size_t edgeCount = 0;
        std::vector<Vector3> vertices;
        for (const auto& polygon : body.polygons) {
            // A polygon has as many edges as vertices, and each edge is counted by both its
            // polygons, hence the halving below. For the whole cube: 24 / 2 = 12 edges and 8 - 12
            // + 6 = 2.
            edgeCount += polygon->vertices.size();
            for (const Vector3& v : polygon->vertices) {
                if (!containsPointNear(vertices, v, 1e-5f)) vertices.push_back(v);
            }
        }
        // A body that was cut away completely has no surface, and the formula would give 0 instead
        // of 2.
        if (body.polygons.empty()) continue;
        ++nonEmpty;
        EXPECT_EQ(i64(vertices.size()) - i64(edgeCount / 2) + i64(body.polygons.size()), 2);
    }
    // Makes sure that the formula was tested on enough bodies and not skipped in most rounds.
    EXPECT_GT(nonEmpty, 40);
}
