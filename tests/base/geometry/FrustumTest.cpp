#include "base/geometry/Frustum.h"
#include "../util/MathTestSupport.h"
#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/geometry/BoundingSphere.h"
#include "base/geometry/NPlaneFrustum.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <array>
#include <optional>

namespace {

struct DoublePlane {
    glm::dvec3 n;
    f64 d;
    f64 distance(const glm::dvec3& p) const { return glm::dot(n, p) + d; }
};

// The planes of a view-projection matrix found independently of the row sums: the clip-space
// cube's corners carried back through the inverse matrix, and planes through three of them.
std::array<DoublePlane, 6> referencePlanes(const glm::mat4& viewProjection) {
    const glm::dmat4 inverse = glm::inverse(glm::dmat4(viewProjection));
    glm::dvec3 c[8]; // index bits: x, y, z of the clip-space corner (0 = −1, 1 = +1)
    for (int i = 0; i < 8; ++i) {
        const glm::dvec4 p =
            inverse * glm::dvec4(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1, 1.0);
        c[i] = glm::dvec3(p) / p.w;
    }
    glm::dvec3 inside(0.0);
    for (const glm::dvec3& p : c)
        inside += p / 8.0;
    const auto through = [&](int a, int b, int e) {
        DoublePlane plane{glm::normalize(glm::cross(c[b] - c[a], c[e] - c[a])), 0.0};
        plane.d = -glm::dot(plane.n, c[a]);
        if (plane.distance(inside) < 0) plane = {-plane.n, -plane.d};
        return plane;
    };
    // right, left, bottom, top, far, near
    return {through(1, 3, 5), through(0, 2, 4), through(0, 1, 4),
            through(2, 3, 6), through(4, 5, 6), through(0, 1, 2)};
}

glm::dvec3 toDouble(const Vector3& v) {
    return {v.x, v.y, v.z};
}

glm::mat4 cameraMatrix(RandomInputs& random) {
    const glm::vec3 eye = toGlm(random.vector(-20.0f, 20.0f));
    const glm::vec3 target = eye + toGlm(random.unitVector()) * 10.0f;
    const glm::mat4 projection =
        glm::perspective(glm::radians(random.uniform(30.0f, 90.0f)), random.uniform(0.75f, 2.0f),
                         random.uniform(0.1f, 2.0f), 60.0f);
    return projection * glm::lookAt(eye, target, glm::vec3(0, 1, 0));
}

} // namespace

TEST(FrustumTest, IdentityMatrixGivesTheUnitCube) {
    Frustum frustum;
    for (const Plane& p : frustum.planes) {
        EXPECT_EQ(p.ny, 1.0f);
        EXPECT_EQ(p.nx + p.nz + p.d, 0.0f);
    }
    Matrix4 identity;
    setIdentityMatrix4x4(identity);
    frustum.setFromMatrix(identity);
    const Plane expected[6] = {{-1, 0, 0, 1}, {1, 0, 0, 1},  {0, 1, 0, 1},
                               {0, -1, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(frustum.planes[i].nx, expected[i].nx, 1e-6f) << i;
        EXPECT_NEAR(frustum.planes[i].ny, expected[i].ny, 1e-6f) << i;
        EXPECT_NEAR(frustum.planes[i].nz, expected[i].nz, 1e-6f) << i;
        EXPECT_NEAR(frustum.planes[i].d, expected[i].d, 1e-6f) << i;
    }
}

TEST(FrustumTest, BoundaryCasesAreOutside) {
    Matrix4 identity;
    setIdentityMatrix4x4(identity);
    const Frustum f(identity);
    // Exactly on or touching from outside counts as outside; a hair further in counts.
    struct Case {
        const char* name;
        bool result;
        bool expected;
    };
    const Case cases[] = {
        {"point inside", f.containsPoint({0.5f, -0.5f, 0.9f}), true},
        {"point on the right plane", f.containsPoint({1.0f, 0.0f, 0.0f}), false},
        {"point on the near plane", f.containsPoint({0.0f, 0.0f, -1.0f}), false},
        {"sphere a radius outside", f.intersectsSphere({2.0f, 0.0f, 0.0f}, 1.0f), false},
        {"sphere just reaching in", f.intersectsSphere({2.0f, 0.0f, 0.0f}, 1.01f), true},
        {"sphere over a corner", f.intersectsSphere({1.5f, 1.5f, 0.0f}, 0.6f), true},
        {"box touching from outside", f.intersectsBox({1.5f, 0, 0}, {0.5f, 0.5f, 0.5f}), false},
        {"box reaching in", f.intersectsBox({1.5f, 0, 0}, {0.51f, 0.5f, 0.5f}), true},
        {"box enclosing", f.intersectsBox({0, 0, 0}, {5, 5, 5}), true},
        {"box behind", f.intersectsBox({0, 0, 3}, {1, 1, 1}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
}

TEST(FrustumTest, EmptyNPlaneFrustumContainsEverything) {
    const NPlaneFrustum body;
    EXPECT_TRUE(body.containsPoint({1e30f, -1e30f, 0}));
    EXPECT_TRUE(body.intersectsSphere({1e30f, 0, 0}, 0.0f));
    EXPECT_TRUE(body.intersectsBox({0, 1e30f, 0}, {0, 0, 0}));
}

// Points, spheres and boxes against GLM cameras, away from the boundaries where the
// conservative tests and rounding may decide either way.
TEST(FrustumTest, AgreesWithIndependentPlanesOfGlmCameras) {
    RandomInputs random;
    int inside = 0, outside = 0;
    for (int camera = 0; camera < 20; ++camera) {
        const glm::mat4 viewProjection = cameraMatrix(random);
        const Frustum frustum(fromGlm(viewProjection));
        const std::array<DoublePlane, 6> planes = referencePlanes(viewProjection);
        for (int i = 0; i < 6; ++i) {
            const glm::dvec3 n(frustum.planes[i].nx, frustum.planes[i].ny, frustum.planes[i].nz);
            EXPECT_LT(glm::length(n - planes[i].n), 1e-4) << camera << " plane " << i;
        }
        for (int i = 0; i < 300; ++i) {
            const Vector3 p = random.vector(-80.0f, 80.0f);
            const f32 r = random.uniform(0.0f, 10.0f);
            const glm::dvec3 pd = toDouble(p);
            // Sphere: outside when some plane has it wholly on its outer side.
            f64 worst = 1e300;
            for (const DoublePlane& plane : planes)
                worst = std::min(worst, plane.distance(pd) + r);
            if (std::fabs(worst) > 1e-2) {
                EXPECT_EQ(frustum.intersectsSphere(p, r), worst > 0) << camera << " " << i;
                EXPECT_EQ(BoundingSphere(p, r).testCullingBody(frustum), worst > 0);
            }
            // Point: clip-space containment from GLM.
            const glm::vec4 clip = viewProjection * glm::vec4(toGlm(p), 1.0f);
            const f32 margin = std::min({clip.w - std::fabs(clip.x), clip.w - std::fabs(clip.y),
                                         clip.w - std::fabs(clip.z)});
            if (std::fabs(margin) > 1e-2f) {
                EXPECT_EQ(frustum.containsPoint(p), margin > 0);
            }
            // Box: outside when some plane has all eight corners on its outer side.
            const Vector3 h = random.vector(0.0f, 5.0f);
            BoundingAxisAlignedBox box(p - h, p + h);
            Vector3 corners[8];
            box.getCorners(corners);
            f64 worstBox = 1e300;
            for (const DoublePlane& plane : planes) {
                f64 best = -1e300;
                for (const Vector3& c : corners)
                    best = std::max(best, plane.distance(toDouble(c)));
                worstBox = std::min(worstBox, best);
            }
            if (std::fabs(worstBox) > 1e-2) {
                EXPECT_EQ(frustum.intersectsBox(p, h), worstBox > 0) << camera << " " << i;
                EXPECT_EQ(box.testCullingBody(frustum), worstBox > 0);
            }
            (worst > 0 ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 300);
    EXPECT_GT(outside, 300);
}

namespace {

// p lies in the frustum swept along d when p − t·d is in the frustum for some t in [0, 1];
// margin > 0 asks for a point well inside, margin < 0 allows points just outside.
bool inSweptReference(const std::array<DoublePlane, 6>& planes, const glm::dvec3& p,
                      const glm::dvec3& d, f64 margin) {
    f64 lo = 0.0, hi = 1.0;
    for (const DoublePlane& plane : planes) {
        const f64 a = plane.distance(p) - margin, b = glm::dot(plane.n, d);
        if (std::fabs(b) < 1e-12) {
            if (a <= 0) return false;
        } else if (b > 0) {
            hi = std::min(hi, a / b);
        } else {
            lo = std::max(lo, a / b);
        }
    }
    return lo < hi;
}

void expectQuadsOnTheirPlanes(const NPlaneFrustum& body) {
    ASSERT_EQ(body.faces.size(), body.planeCount);
    for (u32 i = 0; i < body.planeCount; ++i) {
        const Plane& p = body.planes[i];
        for (const Vector3& v : body.faces[i])
            EXPECT_NEAR(p.nx * v.x + p.ny * v.y + p.nz * v.z + p.d, 0.0f, 1e-3f) << "face " << i;
    }
}

void expectSweptMatchesReference(const glm::mat4& viewProjection, const Vector3& sweep,
                                 RandomInputs& random) {
    const Frustum frustum(fromGlm(viewProjection));
    NPlaneFrustum body;
    frustum.buildSweptVolume(body, sweep);
    expectQuadsOnTheirPlanes(body);
    const std::array<DoublePlane, 6> planes = referencePlanes(viewProjection);
    const glm::mat4 inverse = glm::inverse(viewProjection);
    int inside = 0;
    for (int i = 0; i < 2000; ++i) {
        // Near the body: a point of the clip-space cube grown by 30 %, carried back to the
        // world and moved along the sweep by a little more than the sweep's length.
        const glm::vec4 world = inverse * glm::vec4(toGlm(random.vector(-1.3f, 1.3f)), 1.0f);
        const glm::vec3 moved =
            glm::vec3(world) / world.w + toGlm(sweep) * random.uniform(-0.2f, 1.2f);
        const Vector3 p{moved.x, moved.y, moved.z};
        const bool surelyIn = inSweptReference(planes, toDouble(p), toDouble(sweep), 0.02);
        const bool maybeIn = inSweptReference(planes, toDouble(p), toDouble(sweep), -0.02);
        if (surelyIn != maybeIn) continue;
        EXPECT_EQ(body.containsPoint(p), surelyIn) << p.x << " " << p.y << " " << p.z;
        inside += surelyIn;
    }
    EXPECT_GT(inside, 300);
    EXPECT_LT(inside, 1700);
}

} // namespace

TEST(FrustumTest, OrthographicSweepAlongTheViewKeepsOnlyTheNearFace) {
    RandomInputs random;
    // Looking down −z from the origin: the view direction is (0, 0, −1).
    const glm::mat4 viewProjection = glm::ortho(-2.0f, 2.0f, -1.0f, 1.0f, 1.0f, 5.0f);
    const Frustum frustum(fromGlm(viewProjection));
    NPlaneFrustum body;
    frustum.buildSweptVolume(body, {0, 0, -10});
    EXPECT_EQ(body.planeCount, 10u);
    EXPECT_EQ(body.planes.size(), 20u);
    expectQuadsOnTheirPlanes(body);
    // The near face is kept as it is; the far face moves by 10.
    EXPECT_NEAR(body.planes[0].nz, -1.0f, 1e-6f);
    EXPECT_NEAR(body.planes[0].d, -1.0f, 1e-5f);
    EXPECT_NEAR(body.planes[5].nz, 1.0f, 1e-6f);
    EXPECT_NEAR(body.planes[5].d, 15.0f, 1e-4f);
    EXPECT_TRUE(body.containsPoint({1.9f, 0.9f, -14.9f}));
    EXPECT_FALSE(body.containsPoint({0, 0, -15.1f}));
    EXPECT_FALSE(body.containsPoint({0, 0, -0.9f}));
    expectSweptMatchesReference(viewProjection, {0, 0, -10}, random);
}

TEST(FrustumTest, SweptPerspectiveFrustaMatchTheSweptSet) {
    RandomInputs random;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.5f, 0.5f, 20.0f);
        const glm::mat4 view =
            glm::lookAt(toGlm(random.vector(-3, 3)), glm::vec3(0, 0, -10), glm::vec3(0, 1, 0));
        const glm::vec3 sweep = toGlm(random.unitVector()) * random.uniform(1.0f, 30.0f);
        expectSweptMatchesReference(projection * view, {sweep.x, sweep.y, sweep.z}, random);
    }
    // No sweep: the body is the frustum itself.
    const Frustum frustum(fromGlm(glm::perspective(glm::radians(45.0f), 1.0f, 1.0f, 10.0f)));
    NPlaneFrustum body;
    frustum.buildSweptVolume(body, {0, 0, 0});
    EXPECT_EQ(body.planeCount, 6u);
}
