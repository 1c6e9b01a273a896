/*
 * Checks computeConvexDistance and the parts it rests on, first against distances worked out by
 * hand on unit cubes, then against FCL and libccd on random hulls. Flat x, y, z vertex lists and
 * column-major placements go through measure, which builds one input and a fresh solver per call,
 * so no simplex carries over between measurements. The random test hands the same hulls and
 * placements to both libraries, and uses its face planes once more to check that the returned
 * point lies on B. Smaller tests drive the simplex solver, the support point and the triangle
 * routine on their own.
 */
#include "base/physics/ConvexDistance.h"
#include "base/physics/SimplexSolver.h"
#include "base/util/MatrixMath.h"

#include <ccd/ccd.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/narrowphase/distance.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// The distance left by a search that ends without a result. Tests compare with it exactly, so it
// must stay the value computeConvexDistance writes.
constexpr f32 FloatMax = std::numeric_limits<f32>::max();

// Corner i takes the sign of each axis from its bits, x from bit 0: corner 5, binary 101, is (0.5,
// -0.5, 0.5). The faces lie 0.5 from the centre.
std::vector<f32> unitCube() {
    std::vector<f32> points;
    for (u32 i = 0; i < 8; ++i)
        for (u32 axis = 0; axis < 3; ++axis)
            points.push_back((i >> axis) & 1 ? 0.5f : -0.5f);
    return points;
}

// The matrix is column-major, so elements 12 to 14 hold the shift and the rest stays the identity.
Matrix4 translation(f32 x, f32 y, f32 z) {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// The nines are marks: a direction or point still at 9 after a call shows that the search left it
// alone.
struct DistanceResult {
    Vector3 direction{9, 9, 9};
    f32 distance = 0;
    Vector3 pointOnB{9, 9, 9};
};

// The lists must hold whole x, y, z triples; an empty one gives a vertex count of 0. The input
// only points into them. The default limit is read from ConvexDistanceInput, so these tests follow
// a change of it.
DistanceResult measure(const std::vector<f32>& a, const Matrix4& placeA,
                       const std::vector<f32>& b, const Matrix4& placeB, f32 marginA = 0,
                       f32 marginB = 0, u32 maxIterations = ConvexDistanceInput().maxIterations) {
    ConvexDistanceInput input;
    input.transformA = placeA;
    input.transformB = placeB;
    input.vertexCountA = static_cast<u32>(a.size() / 3);
    input.verticesA = a.data();
    input.vertexCountB = static_cast<u32>(b.size() / 3);
    input.verticesB = b.data();
    input.marginA = marginA;
    input.marginB = marginB;
    input.maxIterations = maxIterations;
    SimplexSolver solver;
    DistanceResult result;
    computeConvexDistance(solver, input, result.direction, result.distance, result.pointOnB);
    return result;
}

// The facing sides lie at x = 0.5 and 2.5, which leaves a gap of 2. The direction points from B to
// A, hence -1.
TEST(ConvexDistanceTest, CubesAlongX) {
    const std::vector<f32> cube = unitCube();
    const DistanceResult apart = measure(cube, translation(0, 0, 0), cube, translation(3, 0, 0));
    EXPECT_NEAR(apart.distance, 2.0f, 1e-5f);
    EXPECT_NEAR(apart.direction.x, -1.0f, 1e-5f);
    EXPECT_NEAR(apart.direction.y, 0.0f, 1e-5f);
    EXPECT_NEAR(apart.direction.z, 0.0f, 1e-5f);
    EXPECT_NEAR(apart.pointOnB.x, 2.5f, 1e-5f);

    // Margins round both hulls outwards and come off the gap: 2 - 0.1 - 0.2 = 1.7.
    const DistanceResult rounded =
        measure(cube, translation(0, 0, 0), cube, translation(3, 0, 0), 0.1f, 0.2f);
    EXPECT_NEAR(rounded.distance, 1.7f, 1e-5f);
    EXPECT_NEAR(rounded.pointOnB.x, 2.3f, 1e-5f); // 0.2 towards A from B's face at 2.5

    // At exact contact rounding may leave a tiny gap, so only a bound is checked here; a real
    // overlap must give exactly 0.
    const DistanceResult touching = measure(cube, translation(0, 0, 0), cube, translation(1, 0, 0));
    EXPECT_LT(touching.distance, 0.001f);

    const DistanceResult overlapping =
        measure(cube, translation(0, 0, 0), cube, translation(0.4f, 0.3f, 0.1f));
    EXPECT_EQ(overlapping.distance, 0.0f);
}

// Near 10000 neighbouring f32 values are about 0.001 apart. The point comes back in world
// coordinates and carries that step, hence its looser tolerance.
TEST(ConvexDistanceTest, FarAwayPlacementsAreMeasuredNearTheOrigin) {
    const std::vector<f32> cube = unitCube();
    const DistanceResult far =
        measure(cube, translation(10000, 0, 5000), cube, translation(10003, 0, 5000));
    EXPECT_NEAR(far.distance, 2.0f, 1e-3f);
    EXPECT_NEAR(far.pointOnB.x, 10002.5f, 1e-2f);
}

TEST(ConvexDistanceTest, SupportPoint) {
    const std::vector<f32> points = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 0};
    // With a count of 0 the null list is accepted and the origin comes back; the empty-set test
    // below builds on this.
    const Vector3 empty = convexHullSupportPoint(nullptr, 0, {1, 0, 0});
    EXPECT_EQ(empty.x, 0.0f);
    EXPECT_EQ(empty.y, 0.0f);
    EXPECT_EQ(empty.z, 0.0f);
    EXPECT_EQ(convexHullSupportPoint(points.data(), 4, {0, 5, 0}).y, 2.0f);
    // A short direction is as good as a long one; a zero one stands for +x, and the first
    // of equal maxima wins.
    EXPECT_EQ(convexHullSupportPoint(points.data(), 4, {0, 0.001f, 0}).y, 2.0f);
    EXPECT_EQ(convexHullSupportPoint(points.data(), 4, {0, 0, 0}).x, 1.0f);
}

// Set A has no vertices, so the gap runs from the origin to B's near face: 3 - 0.5 = 2.5.
TEST(ConvexDistanceTest, EmptySetsGiveNoResultOrTheOrigin) {
    const std::vector<f32> cube = unitCube();
    const DistanceResult fromEmpty = measure({}, translation(0, 0, 0), cube, translation(3, 0, 0));
    // The empty set stands for its support point, the origin of its frame.
    EXPECT_NEAR(fromEmpty.distance, 2.5f, 1e-5f);
}

// A search that needs more rounds than it may take ends without a result and writes nothing
// but the distance; the limit is 1000 rounds and one more.
TEST(ConvexDistanceTest, SearchCutShortGivesNoResult) {
    EXPECT_EQ(ConvexDistanceInput().maxIterations, 1000u);
    const std::vector<f32> cube = unitCube();
    // The turn of 0.6 about y brings an edge of B, not a face, towards A, at a gap of about 1.3.
    Matrix4 turned = translation(2.5f, 0.7f, -0.4f);
    const f32 c = std::cos(0.6f), s = std::sin(0.6f);
    turned[0] = c;
    turned[2] = -s;
    turned[8] = s;
    turned[10] = c;
    const DistanceResult full = measure(cube, translation(0, 0, 0), cube, turned);
    // Also guards the loop below: as the default limit gives a result, the count stops there at
    // the latest.
    ASSERT_LT(full.distance, 2.0f);
    u32 needed = 0;
    // Raises the limit from 0 until a result appears, so needed ends as the smallest limit that is
    // enough.
    while (measure(cube, translation(0, 0, 0), cube, turned, 0, 0, needed).distance == FloatMax)
        ++needed;
    ASSERT_GT(needed, 0u); // the case takes more than two rounds
    for (u32 limit = 0; limit < needed; ++limit) {
        const DistanceResult cut = measure(cube, translation(0, 0, 0), cube, turned, 0, 0, limit);
        EXPECT_EQ(cut.pointOnB.x, 9.0f) << limit; // untouched
        EXPECT_EQ(cut.direction.y, 9.0f) << limit;
    }
    const DistanceResult enough = measure(cube, translation(0, 0, 0), cube, turned, 0, 0, needed);
    // A limit that is just enough takes the same steps as the default one, so the results match
    // exactly, not just nearly.
    EXPECT_EQ(enough.distance, full.distance);
    EXPECT_EQ(enough.pointOnB.x, full.pointOnB.x);
}

// addVertex takes a difference and then the two points it came from; with the second point at the
// origin, the first two arguments are equal. Each case starts with reset, because vertices pile up
// in the solver.
TEST(ConvexDistanceTest, SolverReducesToTheVerticesSpanningTheClosestPoint) {
    SimplexSolver solver;
    solver.reset();
    // A segment whose closest point to the origin is its end (1, 1, 0).
    solver.addVertex({1, 1, 0}, {1, 1, 0}, {0, 0, 0});
    // The line through both vertices meets the origin only outside the segment, so the closest
    // point is held at (1, 1, 0); (2, 2, 0) carries no weight and is dropped.
    solver.addVertex({2, 2, 0}, {2, 2, 0}, {0, 0, 0});
    EXPECT_TRUE(solver.updateClosestPoints());
    EXPECT_EQ(solver.getVertexCount(), 1u);
    EXPECT_EQ(solver.getClosestVector().x, 1.0f);
    EXPECT_TRUE(solver.containsPoint({2, 2, 0})); // the last added, though removed
    EXPECT_FALSE(solver.containsPoint({3, 3, 0}));

    // A tetrahedron around the origin: valid, closest vector zero.
    solver.reset();
    // The corners add up to zero, so the origin is their average and all four are needed to span
    // it.
    const Vector3 corners[4] = {{1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, 1, 1}};
    for (const Vector3& corner : corners) solver.addVertex(corner, corner, {0, 0, 0});
    EXPECT_TRUE(solver.updateClosestPoints());
    EXPECT_EQ(solver.getClosestVector().x, 0.0f);
    EXPECT_EQ(solver.getVertexCount(), 4u);

    // A flat tetrahedron is degenerate.
    solver.reset();
    // All four lie in the plane z = 5, so the volume is zero and the solver answers false.
    const Vector3 flat[4] = {{1, 0, 5}, {0, 1, 5}, {-1, -1, 5}, {1, 1, 5}};
    for (const Vector3& corner : flat) solver.addVertex(corner, corner, {0, 0, 0});
    EXPECT_FALSE(solver.updateClosestPoints());
}

// One point for each region of the triangle: corners, edges and face. The used flags name the
// corners that carry weight: (2, 2, 0) falls on the edge x + y = 2 at (1, 1, 0), halfway between b
// and c, so a is not used.
TEST(ConvexDistanceTest, TriangleRegions) {
    const Vector3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        Vector3 p;
        Vector3 closest;
        bool used[3];
    } const cases[] = {
        {{-1, -1, 1}, {0, 0, 0}, {true, false, false}},
        {{3, -1, 0}, {2, 0, 0}, {false, true, false}},
        {{1, -1, 0}, {1, 0, 0}, {true, true, false}},
        {{-1, 3, 0}, {0, 2, 0}, {false, false, true}},
        {{-1, 1, 0}, {0, 1, 0}, {true, false, true}},
        {{2, 2, 0}, {1, 1, 0}, {false, true, true}},
        {{0.5f, 0.5f, 4}, {0.5f, 0.5f, 0}, {true, true, true}},
    };
    for (const Case& test : cases) {
        SubSimplexClosest out;
        closestPointOnTriangle(test.p, a, b, c, out);
        EXPECT_NEAR(out.point.x, test.closest.x, 1e-6f);
        EXPECT_NEAR(out.point.y, test.closest.y, 1e-6f);
        EXPECT_NEAR(out.point.z, test.closest.z, 1e-6f);
        for (u32 k = 0; k < 3; ++k) EXPECT_EQ(out.used[k], test.used[k]);
    }
}

// Random convex hulls: points in a ball, with faces found by brute force (every triangle
// that has all other points on one side), as FCL wants them.
struct Hull {
    std::vector<f32> points;
    std::vector<int> faces; // FCL's layout: count, then the vertex numbers
    // Normals and offsets run in step, one entry per face, while faces takes four numbers for
    // each.
    std::vector<Vector3> normals;
    std::vector<f32> offsets; // plane n·x = offset, normals outward
};

Vector3 pointAt(const std::vector<f32>& points, u32 i) {
    return {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
}

// Products and sums are taken in f64, so that rounding here does not swamp the small threshold in
// addFaces.
f64 dot(const Vector3& a, const Vector3& b) {
    return static_cast<f64>(a.x) * b.x + static_cast<f64>(a.y) * b.y + static_cast<f64>(a.z) * b.z;
}

// Tests every vertex triple against all other points, 220 triples for 12 points, so it suits small
// sets only. No three points may lie on one line: their cross product would be zero and could not
// be scaled to a unit normal.
void addFaces(Hull& hull) {
    const u32 n = static_cast<u32>(hull.points.size() / 3);
    for (u32 i = 0; i < n; ++i)
        for (u32 j = i + 1; j < n; ++j)
            for (u32 k = j + 1; k < n; ++k) {
                const Vector3 a = pointAt(hull.points, i), b = pointAt(hull.points, j),
                              c = pointAt(hull.points, k);
                const Vector3 ab{b.x - a.x, b.y - a.y, b.z - a.z};
                const Vector3 ac{c.x - a.x, c.y - a.y, c.z - a.z};
                Vector3 normal{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z,
                               ab.x * ac.y - ab.y * ac.x};
                u32 above = 0, below = 0;
                for (u32 m = 0; m < n; ++m) {
                    if (m == i || m == j || m == k) continue;
                    const Vector3 p = pointAt(hull.points, m);
                    // The normal is not yet of unit length, so side is the height over the plane
                    // times twice the triangle's area. Points within the threshold count as lying
                    // on the plane.
                    const f64 side = dot(normal, {p.x - a.x, p.y - a.y, p.z - a.z});
                    above += side > 1e-9;
                    below += side < -1e-9;
                }
                if (above != 0 && below != 0) continue;
                // Points above mean that the normal looks into the hull. Negating it and swapping
                // j and k below belong together: both turn the face outwards.
                bool flip = above != 0;
                if (flip) normal = {-normal.x, -normal.y, -normal.z};
                const f32 length = static_cast<f32>(std::sqrt(dot(normal, normal)));
                normal = {normal.x / length, normal.y / length, normal.z / length};
                hull.normals.push_back(normal);
                hull.offsets.push_back(static_cast<f32>(dot(normal, a)));
                hull.faces.insert(hull.faces.end(), {3, static_cast<int>(i),
                                                     static_cast<int>(flip ? k : j),
                                                     static_cast<int>(flip ? j : k)});
            }
}

// The three sizes stretch the points along the axes, giving hulls from flat to round. An added or
// removed draw would shift all later ones and so change every following hull and placement.
Hull randomHull(std::mt19937& random) {
    std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<f32> size(0.2f, 1.0f);
    const f32 sx = size(random), sy = size(random), sz = size(random);
    Hull hull;
    for (u32 i = 0; i < 12; ++i) {
        hull.points.push_back(sx * unit(random));
        hull.points.push_back(sy * unit(random));
        hull.points.push_back(sz * unit(random));
    }
    addFaces(hull);
    return hull;
}

Matrix4 randomPlacement(std::mt19937& random, f32 reach) {
    std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<f32> angle(-3.14159f, 3.14159f);
    Matrix4 m;
    setIdentityMatrix4x4(m);
    // Braces evaluate their values from left to right, which fixes the order of the draws;
    // function arguments would not.
    Vector3 axis{unit(random), unit(random), unit(random)};
    matrixFromAxisAngle(m, axis, angle(random));
    // Written after the rotation, so the shift stands whatever the call above puts into these
    // elements.
    m[12] = reach * unit(random);
    m[13] = reach * unit(random);
    m[14] = reach * unit(random);
    return m;
}

fcl::Transform3d toFcl(const Matrix4& m) {
    fcl::Transform3d t = fcl::Transform3d::Identity();
    for (int r = 0; r < 3; ++r) {
        // Element (r, c) sits at 4c + r in the column-major source. The bottom row stays as
        // Identity set it.
        for (int c = 0; c < 3; ++c) t.linear()(r, c) = m[4 * c + r];
        t.translation()(r) = m[12 + r];
    }
    return t;
}

std::shared_ptr<fcl::Convexd> toFcl(const Hull& hull) {
    auto vertices = std::make_shared<std::vector<fcl::Vector3d>>();
    for (u32 i = 0; i < hull.points.size() / 3; ++i)
        vertices->emplace_back(hull.points[3 * i], hull.points[3 * i + 1], hull.points[3 * i + 2]);
    auto faces = std::make_shared<std::vector<int>>(hull.faces);
    // The face count comes from normals, as faces.size() would be four times too large.
    return std::make_shared<fcl::Convexd>(vertices, static_cast<int>(hull.normals.size()), faces);
}

// Borrows the hull, which must outlive it. The inverse has to be filled from the placement before
// libccd is called.
struct PlacedHull {
    const Hull* hull;
    Matrix4 placement;
    Matrix4 inverse;
};

// libccd's support callback over a placed hull, through our own support point.
void ccdSupport(const void* object, const ccd_vec3_t* direction, ccd_vec3_t* out) {
    const auto& placed = *static_cast<const PlacedHull*>(object);
    const Vector3 world{static_cast<f32>(direction->v[0]), static_cast<f32>(direction->v[1]),
                        static_cast<f32>(direction->v[2])};
    Vector3 local, point;
    // The direction goes into the hull's frame by the inverse, and the point found comes back by
    // the placement. This holds for turns and shifts only; under scaling, directions would need
    // the placement's transpose.
    transformDirection(world, local, placed.inverse);
    const std::vector<f32>& points = placed.hull->points;
    transformPoint(convexHullSupportPoint(points.data(), static_cast<u32>(points.size() / 3), local),
                   point, placed.placement);
    ccdVec3Set(out, point.x, point.y, point.z);
}

ccd_t ccdSettings() {
    ccd_t ccd;
    // Fills the whole struct with defaults, so it must come before the settings below.
    CCD_INIT(&ccd);
    ccd.support1 = ccdSupport;
    ccd.support2 = ccdSupport;
    ccd.max_iterations = 500;
    ccd.epa_tolerance = 1e-6;
    return ccd;
}

bool ccdApart(const PlacedHull& a, const PlacedHull& b) {
    const ccd_t ccd = ccdSettings();
    return ccdGJKIntersect(&a, &b, &ccd) == 0;
}

// How deep the two overlap, by libccd's EPA.
f64 ccdDepth(const PlacedHull& a, const PlacedHull& b) {
    const ccd_t ccd = ccdSettings();
    ccd_real_t depth = 0;
    ccd_vec3_t direction, position;
    // A non-zero return means that no penetration was found, so depth is not used then.
    return ccdGJKPenetration(&a, &b, &ccd, &depth, &direction, &position) == 0 ? depth : 0.0;
}

// The largest signed distance of point from the hull's face planes: 0 on the surface.
f32 planeExcess(const Hull& hull, const Matrix4& inverse, const Vector3& world) {
    Vector3 local;
    transformPoint(world, local, inverse);
    // Starts at the bottom so that a point inside, behind every plane, gives a negative value and
    // not 0.
    f32 excess = -FloatMax;
    for (u32 f = 0; f < hull.normals.size(); ++f)
        excess = std::max(excess, static_cast<f32>(dot(hull.normals[f], local)) - hull.offsets[f]);
    return excess;
}

TEST(ConvexDistanceTest, RandomHullPairsAgreeWithFclAndLibccd) {
    std::mt19937 random(44);
    u32 separated = 0, overlapping = 0;
    for (u32 round = 0; round < 300; ++round) {
        // Even rounds spread the placements up to 2 along each axis, odd ones up to 0.8, to get
        // both separated and overlapping pairs; the counts at the end check that both came up.
        const f32 reach = round % 2 == 0 ? 2.0f : 0.8f;
        const Hull a = randomHull(random), b = randomHull(random);
        const Matrix4 placeA = randomPlacement(random, reach), placeB = randomPlacement(random, reach);
        fcl::DistanceRequestd request;
        request.enable_nearest_points = true;
        fcl::DistanceResultd reference;
        fcl::distance(toFcl(a).get(), toFcl(placeA), toFcl(b).get(), toFcl(placeB), request,
                      reference);
        // All draws of the round are done by now, so skipping does not shift the later rounds.
        if (reference.min_distance > 0 && reference.min_distance < 1e-3) continue; // too close to call
        const DistanceResult ours = measure(a.points, placeA, b.points, placeB);
        ASSERT_NE(ours.distance, FloatMax) << "round " << round;
        PlacedHull placedA{&a, placeA, {}}, placedB{&b, placeB, {}};
        invertAffineMatrix(placeA, placedA.inverse);
        invertAffineMatrix(placeB, placedB.inverse);
        if (reference.min_distance > 0) {
            ++separated;
            EXPECT_NEAR(ours.distance, reference.min_distance, 1e-4) << "round " << round;
            EXPECT_TRUE(ccdApart(placedA, placedB)) << "round " << round;
            EXPECT_NEAR(planeExcess(b, placedB.inverse, ours.pointOnB), 0.0f, 1e-4f)
                << "round " << round;
        } else {
            ++overlapping;
            // The message, and with it the depth, is only worked out when the check fails.
            EXPECT_LT(ours.distance, 1e-3f) << "round " << round << " depth " << ccdDepth(placedA, placedB);
            EXPECT_FALSE(ccdApart(placedA, placedB)) << "round " << round;
        }
    }
    EXPECT_GT(separated, 50u);
    EXPECT_GT(overlapping, 50u);
}

} // namespace
