/*
 * Checks the bounding sphere and the axis-aligned box: merging, copying, intersection, point and
 * ray queries, transforms and culling. Most tests run a table of named cases with hand-worked
 * results, while ray and transform tests also compare random input with a second computation done
 * in the test. Results that should come out without rounding are compared bit for bit, those that
 * pass through a root or a matrix with a tolerance. A volume of a foreign kind is passed in
 * several places to show that the code goes by the kind field and ignores what it does not know.
 */
#include "../util/MathTestSupport.h"
#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/geometry/BoundingSphere.h"
#include "base/geometry/Frustum.h"
#include "base/geometry/NPlaneFrustum.h"
#include "base/util/MatrixMath.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr f32 inf = std::numeric_limits<f32>::infinity();

void expectVector(const Vector3& actual, const Vector3& expected, f32 tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The centre is stored beside min and max, so each operation that changes the box has to recompute
// it. The comparison is exact because the same float expression is expected, and a box keeps its
// inherited radius at 0.
void expectCentreInvariant(const BoundingAxisAlignedBox& b) {
    EXPECT_EQ(b.centre.x, (b.min.x + b.max.x) * 0.5f);
    EXPECT_EQ(b.centre.y, (b.min.y + b.max.y) * 0.5f);
    EXPECT_EQ(b.centre.z, (b.min.z + b.max.z) * 0.5f);
    EXPECT_EQ(b.radius, 0.0f);
}

// A volume kind neither sphere nor box, to check that both ignore it.
class OtherVolume : public BoundingSphere {
public:
    // It derives from BoundingSphere only to have a complete volume; the changed kind is what
    // makes the other volumes treat it as foreign.
    OtherVolume() { kind = 7; }
};

Matrix4 scaleMatrix(f32 x, f32 y, f32 z) {
    return fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(x, y, z)));
}

} // namespace

// An empty box has its limits inverted, min at 1e33 and max at -1e33, so that the first point or
// box merged wins each min and max comparison without a special case. Its centre is still 0, as
// the two limits cancel out.
TEST(BoundingAxisAlignedBoxTest, EmptyBoxMergesAndIncludesExactly) {
    BoundingAxisAlignedBox box;
    EXPECT_EQ(box.kind, BoundingVolumeKindBox);
    expectBitsEqual(box.min, {1e33f, 1e33f, 1e33f});
    expectBitsEqual(box.max, {-1e33f, -1e33f, -1e33f});
    expectBitsEqual(box.centre, {0.0f, 0.0f, 0.0f});

    const BoundingAxisAlignedBox other({-1.5f, 2.0f, 3.0f}, {4.0f, 5.25f, 6.0f});
    box.merge(other, nullptr);
    expectBitsEqual(box.min, other.min);
    expectBitsEqual(box.max, other.max);
    expectCentreInvariant(box);

    // Once emptied again, a single included point gives a box without extent whose min, max and
    // centre are all that point; nothing of the earlier merge may remain.
    box.makeEmpty();
    box.includePoint({7.0f, -8.0f, 9.0f});
    expectBitsEqual(box.min, {7.0f, -8.0f, 9.0f});
    expectBitsEqual(box.max, {7.0f, -8.0f, 9.0f});
    expectBitsEqual(box.centre, {7.0f, -8.0f, 9.0f});
}

TEST(BoundingAxisAlignedBoxTest, ConstructorsCornersCopyAndClone) {
    const std::vector<BoundingAxisAlignedBox> boxes = {
        BoundingAxisAlignedBox({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}),
        BoundingAxisAlignedBox({-2.0f, 0.5f, 0.5f}, {0.5f, 3.0f, 0.75f})};
    // Each limit is taken per axis, so the result can mix boxes: min is x = -2 from the second and
    // y = z = 0 from the first, max is y = 3 from the second and x = z = 1 from the first.
    const BoundingAxisAlignedBox merged(boxes);
    expectBitsEqual(merged.min, {-2.0f, 0.0f, 0.0f});
    expectBitsEqual(merged.max, {1.0f, 3.0f, 1.0f});
    expectCentreInvariant(merged);

    Vector3 corners[8];
    BoundingAxisAlignedBox({1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}).getCorners(corners);
    // The order of the corners is fixed: min, max, then the corners with one coordinate at its
    // maximum (x, y, z), then those with two (xy, xz, yz). Code that indexes the array depends on
    // it.
    const Vector3 expected[8] = {{1, 2, 3}, {4, 5, 6}, {4, 2, 3}, {1, 5, 3},
                                 {1, 2, 6}, {4, 5, 3}, {4, 2, 6}, {1, 5, 6}};
    for (int i = 0; i < 8; ++i)
        expectBitsEqual(corners[i], expected[i], "corner");

    BoundingAxisAlignedBox box;
    // A sphere becomes the box around it, centre minus and plus radius: on x, 1 - 0.5 = 0.5 and 1
    // + 0.5 = 1.5.
    box.copyFrom(BoundingSphere({1.0f, 2.0f, 3.0f}, 0.5f));
    expectBitsEqual(box.min, {0.5f, 1.5f, 2.5f});
    expectBitsEqual(box.max, {1.5f, 2.5f, 3.5f});
    // An unknown kind leaves the box as it was, so the limits from the sphere must still be there.
    box.copyFrom(OtherVolume());
    expectBitsEqual(box.min, {0.5f, 1.5f, 2.5f});

    // The clone belongs to the caller, hence the unique_ptr. The kind is asserted first because
    // the static_cast below relies on it.
    const std::unique_ptr<BoundingVolume> copy(box.clone());
    ASSERT_EQ(copy->kind, BoundingVolumeKindBox);
    const auto& copiedBox = static_cast<const BoundingAxisAlignedBox&>(*copy);
    expectBitsEqual(copiedBox.min, box.min);
    expectBitsEqual(copiedBox.max, box.max);
    expectBitsEqual(copiedBox.centre, box.centre);

    BoundingSphere sphere;
    sphere.copyFrom(box);
    EXPECT_EQ(sphere.radius, 0.0f);
    sphere.copyFrom(BoundingSphere({1.0f, 1.0f, 1.0f}, 2.0f));
    const std::unique_ptr<BoundingVolume> sphereCopy(sphere.clone());
    EXPECT_EQ(sphereCopy->kind, BoundingVolumeKindSphere);
    EXPECT_EQ(sphereCopy->radius, 2.0f);
    expectBitsEqual(sphereCopy->centre, {1.0f, 1.0f, 1.0f});
}

TEST(BoundingSphereTest, MergeSphereCases) {
    struct Case {
        const char* name;
        BoundingSphere start;
        Vector3 otherCentre;
        f32 otherRadius;
        Vector3 centre;
        f32 radius;
    };
    // A sphere of radius 0 counts as empty and is replaced, its centre having no influence. If one
    // sphere lies within the other, the larger one stays as it is. Otherwise the result spans both
    // along the line of centres: on x the spheres cover -1 to 1 and 8 to 12, together -1 to 12,
    // which gives centre 5.5 and radius 6.5.
    const Case cases[] = {
        {"empty takes other", {{5, 5, 5}, 0}, {1, 2, 3}, 4, {1, 2, 3}, 4},
        {"inside unchanged", {{0, 0, 0}, 5}, {1, 0, 0}, 2, {0, 0, 0}, 5},
        {"enclosing replaces", {{1, 0, 0}, 1}, {0, 0, 0}, 3, {0, 0, 0}, 3},
        {"equal unchanged", {{1, 1, 1}, 2}, {1, 1, 1}, 2, {1, 1, 1}, 2},
        {"disjoint on x", {{0, 0, 0}, 1}, {10, 0, 0}, 2, {5.5f, 0, 0}, 6.5f},
        {"overlapping on y", {{0, 0, 0}, 2}, {0, 2, 0}, 2, {0, 1, 0}, 3},
    };
    for (const Case& c : cases) {
        BoundingSphere s = c.start;
        s.mergeSphere(c.otherCentre, c.otherRadius);
        expectVector(s.centre, c.centre);
        EXPECT_NEAR(s.radius, c.radius, 1e-5f) << c.name;
    }
}

TEST(BoundingSphereTest, MergeOnlySpheresAndAppliesTransform) {
    BoundingSphere s({1.0f, 0.0f, 0.0f}, 1.0f);
    // Neither a box nor a foreign kind can enlarge a sphere; both calls must leave centre and
    // radius untouched to the bit.
    s.merge(BoundingAxisAlignedBox({10, 10, 10}, {20, 20, 20}), nullptr);
    s.merge(OtherVolume(), nullptr);
    expectBitsEqual(s.centre, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(s.radius, 1.0f);

    // The other sphere, scaled by 3 and moved to x = 7, becomes (7, 0, 0) radius 3.
    const Matrix4 m = fromGlm(glm::translate(glm::mat4(1.0f), glm::vec3(7, 0, 0)) *
                              glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
    // The start sphere covers 0 to 2 on x and the transformed one 4 to 10, so the union covers 0
    // to 10: centre 5, radius 5.
    s.merge(BoundingSphere({0, 0, 0}, 1.0f), &m);
    expectVector(s.centre, {5.0f, 0.0f, 0.0f});
    EXPECT_NEAR(s.radius, 5.0f, 1e-5f);
}

TEST(BoundingVolumeTest, IntersectionCases) {
    const BoundingSphere unit({0, 0, 0}, 1.0f);
    const BoundingAxisAlignedBox cube({0, 0, 0}, {1, 1, 1});
    struct Case {
        const char* name;
        // References keep the derived type; copies into a BoundingVolume would cut the box or
        // sphere down to its base. The volumes therefore have to be declared before the table and
        // outlive it.
        const BoundingVolume& a;
        const BoundingVolume& b;
        bool expected;
    };
    // The centres are 3 apart and the radii add up to 1 + 2 = 3, so the spheres share one point,
    // which counts as an intersection. At 3.01 they no longer do.
    const BoundingSphere touching({3, 0, 0}, 2.0f);
    const BoundingSphere apart({3.01f, 0, 0}, 2.0f);
    const BoundingAxisAlignedBox touchingBox({1, 0, 0}, {2, 1, 1});
    const BoundingAxisAlignedBox apartBox({1.01f, 0, 0}, {2, 1, 1});
    // The x and y ranges equal those of the cube, so a test that left out the z axis would report
    // a hit.
    const BoundingAxisAlignedBox apartOnZ({0, 0, -2}, {1, 1, -0.01f});
    const BoundingSphere onFace({1.5f, 0.5f, 0.5f}, 0.5f);
    // Within 0.4 of each of three faces but 0.4·√3 ≈ 0.69 from the corner.
    const BoundingSphere nearCorner({1.4f, 1.4f, 1.4f}, 0.5f);
    // The same centre with a radius just above 0.69, so this sphere does reach the corner (1, 1,
    // 1).
    const BoundingSphere atCorner({1.4f, 1.4f, 1.4f}, 0.7f);
    const BoundingSphere insideBox({0.5f, 0.5f, 0.5f}, 0.1f);
    const OtherVolume other;
    // The corner cases appear twice with the operands swapped, since a sphere asking a box and a
    // box asking a sphere must give the same answer. Against a foreign kind the answer is false.
    const Case cases[] = {
        {"touching spheres", unit, touching, true},
        {"separate spheres", unit, apart, false},
        {"touching boxes", cube, touchingBox, true},
        {"separate boxes", cube, apartBox, false},
        {"separate on z", cube, apartOnZ, false},
        {"sphere touching face", cube, onFace, true},
        {"sphere off a corner", cube, nearCorner, false},
        {"sphere over a corner", cube, atCorner, true},
        {"sphere inside box", cube, insideBox, true},
        {"sphere asks box", nearCorner, cube, false},
        {"sphere asks box hit", atCorner, cube, true},
        {"sphere and other kind", unit, other, false},
        {"box and other kind", cube, other, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.intersects(c.b), c.expected) << c.name;
}

TEST(BoundingVolumeTest, ContainsPointIncludesBoundary) {
    const BoundingSphere s({1, 1, 1}, 2.0f);
    EXPECT_TRUE(s.containsPoint({3, 1, 1}));
    EXPECT_TRUE(s.containsPoint({1, -1, 1}));
    EXPECT_FALSE(s.containsPoint({3.001f, 1, 1}));
    const BoundingAxisAlignedBox b({0, 0, 0}, {1, 2, 3});
    EXPECT_TRUE(b.containsPoint({1, 2, 3}));
    EXPECT_TRUE(b.containsPoint({0, 1, 3}));
    EXPECT_FALSE(b.containsPoint({0, 2.001f, 1}));
    EXPECT_FALSE(b.containsPoint({-0.001f, 1, 1}));
}

TEST(BoundingSphereTest, RayTests) {
    const BoundingSphere s({0, 0, 10}, 2.0f);
    struct Case {
        const char* name;
        Vector3 origin;
        Vector3 direction;
        bool hit;
        f32 distance;
    };
    // The distance leads to the entry point of the infinite line and may be negative: from z = 20
    // the entry at z = 8 lies at -12, and from the centre it lies one radius back at -2. A ray at
    // exactly one radius from the centre still hits, with entry and exit falling together at 10.
    const Case cases[] = {
        {"ahead", {0, 0, 0}, {0, 0, 1}, true, 8.0f},
        {"behind counts", {0, 0, 20}, {0, 0, 1}, true, -12.0f},
        {"from inside", {0, 0, 10}, {1, 0, 0}, true, -2.0f},
        {"grazing", {2, 0, 0}, {0, 0, 1}, true, 10.0f},
        {"miss", {2.01f, 0, 0}, {0, 0, 1}, false, inf},
    };
    for (const Case& c : cases) {
        // A start value that no case expects shows that the distance is also written on a miss,
        // where it becomes infinity.
        f32 distance = 123.0f;
        EXPECT_EQ(s.intersectRay(c.origin, c.direction, &distance), c.hit) << c.name;
        EXPECT_EQ(s.intersectsRay(c.origin, c.direction), c.hit) << c.name;
        if (c.hit)
            EXPECT_NEAR(distance, c.distance, 1e-5f) << c.name;
        else
            EXPECT_EQ(distance, inf) << c.name;
    }
}

TEST(BoundingAxisAlignedBoxTest, RayTests) {
    const BoundingAxisAlignedBox b({-1, -1, -1}, {1, 1, 1});
    struct Case {
        const char* name;
        Vector3 origin;
        Vector3 direction;
        bool hit;
        f32 distance;
    };
    // Unlike the sphere, the box counts only what lies ahead of the origin. From outside the
    // distance is that of the entry face, from inside that of the exit face: z = 0.5 going up
    // leaves at z = 1 after 0.5.
    const Case cases[] = {
        {"from -x", {-5, 0, 0}, {1, 0, 0}, true, 4.0f},
        // The +x face is the nearer one although the -x face comes first among the planes.
        {"from +x takes the entry face", {5, 0.5f, 0}, {-1, 0, 0}, true, 4.0f},
        {"from +y", {0.2f, 7, 0.3f}, {0, -1, 0}, true, 6.0f},
        {"from inside leaves through +z", {0, 0, 0.5f}, {0, 0, 1}, true, 0.5f},
        {"origin on a face", {-1, 0, 0}, {0, 1, 0}, true, 0.0f},
        {"pointing away", {-5, 0, 0}, {-1, 0, 0}, false, inf},
        {"passing beside", {-5, 1.5f, 0}, {1, 0, 0}, false, inf},
        // On the plane x = -1 but far outside the face: only a real hit counts.
        {"on a face plane outside the face", {-1, 5, 0}, {0, 0, 1}, false, inf},
    };
    for (const Case& c : cases) {
        f32 distance = 123.0f;
        EXPECT_EQ(b.intersectRay(c.origin, c.direction, &distance), c.hit) << c.name;
        EXPECT_EQ(b.intersectsRay(c.origin, c.direction), c.hit) << c.name;
        if (c.hit)
            EXPECT_NEAR(distance, c.distance, 1e-5f) << c.name;
        else
            EXPECT_EQ(distance, inf) << c.name;
    }
}

// Against the textbook slab test in double precision, on random rays from outside the box.
TEST(BoundingAxisAlignedBoxTest, RayAgreesWithSlabTest) {
    RandomInputs random;
    const BoundingAxisAlignedBox b({-1, -2, -0.5f}, {2, 1, 1.5f});
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vector3 origin = random.vector(-6.0f, 6.0f);
        const Vector3 direction = random.unitVector();
        // From inside, intersectRay gives the exit distance while tNear is the entry behind the
        // origin, so the two could not be compared.
        if (b.containsPoint(origin)) continue;
        const f64 o[3] = {origin.x, origin.y, origin.z};
        const f64 d[3] = {direction.x, direction.y, direction.z};
        const f64 lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
        f64 tNear = -1e300, tFar = 1e300;
        for (int a = 0; a < 3; ++a) {
            // The ray crosses the two planes of each axis at t1 and t2, in an order that depends
            // on the sign of the direction. Overlapping the three intervals leaves the part inside
            // the box: from x = -6 along +x, the x planes at -1 and 2 give 5 to 8.
            const f64 t1 = (lo[a] - o[a]) / d[a], t2 = (hi[a] - o[a]) / d[a];
            tNear = std::max(tNear, std::min(t1, t2));
            tFar = std::min(tFar, std::max(t1, t2));
        }
        // An entry after the exit means that the ray is never within all three slabs at once, and
        // a negative exit means that the box lies behind the origin.
        const bool expected = tNear <= tFar && tFar >= 0.0;
        // Rays that graze an edge are left out: the tolerance decides them either way.
        if (std::fabs(tNear - tFar) < 1e-3) continue;
        f32 distance;
        ASSERT_EQ(b.intersectRay(origin, direction, &distance), expected) << i;
        if (expected) {
            ++hits;
            EXPECT_NEAR(distance, tNear, 1e-4) << i;
        }
    }
    // Keeps the test from passing on misses alone, where no distance is compared.
    EXPECT_GT(hits, 50);
}

TEST(BoundingVolumeTest, TransformSphereAndBox) {
    BoundingSphere s({1, 1, 1}, 2.0f);
    s.transform(scaleMatrix(2.0f, 3.0f, 1.0f));
    expectVector(s.centre, {2, 3, 1});
    // A sphere stays a sphere under uneven scaling, so its radius grows by the largest axis scale:
    // 2 · 3 = 6. The result is positive even for the negative radius in the next check.
    EXPECT_NEAR(s.radius, 6.0f, 1e-6f);
    EXPECT_NEAR(transformRadius(scaleMatrix(2.0f, 3.0f, 1.0f), -2.0f), 6.0f, 1e-6f);

    RandomInputs random;
    for (int i = 0; i < 50; ++i) {
        const glm::mat4 g = random.affine();
        const Matrix4 m = fromGlm(g);
        BoundingAxisAlignedBox box({-1, 0, 2}, {3, 0.5f, 4});
        Vector3 corners[8];
        box.getCorners(corners);
        // The reference transforms the eight corners one by one and takes their limits, starting
        // inverted so that the first corner sets both.
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const Vector3& c : corners) {
            const glm::vec3 p = glm::vec3(g * glm::vec4(toGlm(c), 1.0f));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        box.transform(m);
        expectVector(box.min, {lo.x, lo.y, lo.z}, 1e-4f);
        expectVector(box.max, {hi.x, hi.y, hi.z}, 1e-4f);
        expectCentreInvariant(box);

        // A transformed merge and computeTransformedBox give the same enclosing box.
        BoundingAxisAlignedBox merged;
        merged.merge(BoundingAxisAlignedBox({-1, 0, 2}, {3, 0.5f, 4}), &m);
        // Bitwise equality here, against a tolerance above: the three routes have to agree exactly
        // with each other, but only closely with the glm reference.
        expectBitsEqual(merged.min, box.min);
        expectBitsEqual(merged.max, box.max);
        BoundingAxisAlignedBox computed;
        computeTransformedBox(m, BoundingAxisAlignedBox({-1, 0, 2}, {3, 0.5f, 4}), computed);
        expectBitsEqual(computed.min, box.min);
        expectBitsEqual(computed.max, box.max);
    }
}

TEST(BoundingAxisAlignedBoxTest, MergeSphereAndComputeTransformedSphereBox) {
    BoundingAxisAlignedBox box({0, 0, 0}, {1, 1, 1});
    // The sphere covers 2.5 to 3.5 on x and 0 to 1 on y and z, so only max.x grows.
    box.merge(BoundingSphere({3, 0.5f, 0.5f}, 0.5f), nullptr);
    expectBitsEqual(box.min, {0, 0, 0});
    expectBitsEqual(box.max, {3.5f, 1, 1});
    const Matrix4 m = fromGlm(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -10)) *
                              glm::scale(glm::mat4(1.0f), glm::vec3(1, 4, 1)));
    // The matrix moves the sphere to z = -10 and the largest scale makes its radius 4 on all axes,
    // not just y. It covers -4 to 4 on x and y and -14 to -6 on z.
    box.merge(BoundingSphere({0, 0, 0}, 1.0f), &m);
    expectVector(box.min, {-4, -4, -14});
    expectVector(box.max, {4, 4, 1});
    expectCentreInvariant(box);
    box.merge(OtherVolume(), nullptr);
    expectVector(box.max, {4, 4, 1});

    // Merging an empty box through a matrix adds nothing.
    box.merge(BoundingAxisAlignedBox(), &m);
    // If the inverted limits of the empty box were transformed like real corners, they would give
    // a huge box that swallows everything.
    expectVector(box.min, {-4, -4, -14});

    BoundingAxisAlignedBox out;
    // The centre (1, 1, 1) goes to (1, 4, -9) and the radius 0.5 to 2, which gives -1 to 3, 2 to 6
    // and -11 to -7.
    computeTransformedBox(m, BoundingSphere({1, 1, 1}, 0.5f), out);
    expectVector(out.min, {-1, 2, -11});
    expectVector(out.max, {3, 6, -7});
    expectCentreInvariant(out);
}

TEST(BoundingVolumeTest, CullingBodyTests) {
    Frustum frustum;
    Matrix4 identity;
    setIdentityMatrix4x4(identity);
    // With the identity matrix the frustum ends at x = 1. The sphere at 2 reaches back only to 1.5
    // and is culled; the box from 0.9 to 3 straddles the plane and stays visible.
    frustum.setFromMatrix(identity);
    EXPECT_TRUE(BoundingSphere({0.5f, 0, 0}, 0.1f).testCullingBody(frustum));
    EXPECT_FALSE(BoundingSphere({2.0f, 0, 0}, 0.5f).testCullingBody(frustum));
    EXPECT_TRUE(BoundingAxisAlignedBox({0.9f, 0, 0}, {3, 1, 1}).testCullingBody(frustum));
    EXPECT_FALSE(BoundingAxisAlignedBox({1.5f, 0, 0}, {3, 1, 1}).testCullingBody(frustum));
    // An empty box is never visible, not even for a default-constructed frustum.
    EXPECT_FALSE(BoundingAxisAlignedBox().testCullingBody(NPlaneFrustum()));
}
