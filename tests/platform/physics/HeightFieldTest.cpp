#include "HeightFieldFixture.h"

#include <cmath>
#include <random>

using HeightFieldTest = HeightFieldFixture;

namespace {
// Records every contact report with its forces.
struct ContactLog : IPhysicsContactCallback {
    void onContactNotify(PhysicsContactPair& pair, u32 events) override {
        reports.push_back({pair, events});
    }
    struct Report {
        PhysicsContactPair pair;
        u32 events;
    };
    std::vector<Report> reports;
};

f32 length(const Vector3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
} // namespace

// On a ramp h = x a ray down at (x, z) reads back x·hs: a transposed layout would read z,
// a shifted one another x.
TEST_F(HeightFieldTest, RampReadsBackByRaysInTheTerrainsLayout) {
    const u32 n = 9;
    const f32 hs = 0.05f, u = 2.0f;
    ASSERT_NE(addHeightField(n, hs, u, [](u32 x, u32) { return 1000 * x; },
                             [n](u32 x, u32 z) { return engineTessellation(n, x, z); }),
              nullptr);
    const struct {
        f32 x, z;
    } points[] = {{-8, -8}, {-8, 8}, {8, -8}, {0, 0}, {-7.3f, 5.1f}, {3.9f, -6.2f}, {6.5f, 6.5f}};
    for (const auto& p : points) {
        const f32 raw = 1000.0f * (p.x + (n - 1) * u / 2) / u;
        EXPECT_NEAR(heightAt(p.x, p.z), raw * hs, 1e-5f * 32767 * hs) << p.x << ", " << p.z;
    }
    EXPECT_TRUE(std::isnan(heightAt(8.5f, 0.0f))); // beyond the last row
}

// A cell whose far corner (x + 1, z + 1) is raised by H: split along (x, z)–(x + 1, z + 1)
// the height at (x + ¾, z + ½) is ½H, split the other way ¼H; at (x + ¼, z + ½) ¼H or 0.
TEST_F(HeightFieldTest, DiagonalsFollowTheTessellationFlag) {
    const f32 H = 1.0f;
    const struct {
        bool flag;
        f32 x, z, height;
    } cases[] = {{true, 0.75f, 0.5f, 0.5f},  {false, 0.75f, 0.5f, 0.25f},
                 {true, 0.25f, 0.5f, 0.25f}, {false, 0.25f, 0.5f, 0.0f},
                 {true, 0.5f, 0.75f, 0.5f},  {false, 0.5f, 0.25f, 0.0f}};
    for (const auto& c : cases) {
        PhysicsActor* const actor = addHeightField(
            2, H / 1000.0f, 1.0f, [](u32 x, u32 z) { return x + z == 2 ? 1000u : 0u; },
            [&c](u32, u32) { return c.flag; }, 1, translation(0.5f, 0, 0.5f));
        ASSERT_NE(actor, nullptr);
        EXPECT_NEAR(heightAt(c.x, c.z), c.height * H, 1e-4f)
            << (c.flag ? "set" : "clear") << " at " << c.x << ", " << c.z;
        scene->releaseActor(actor);
        EXPECT_TRUE(sdk->releaseHeightField(field));
    }
}

// The walk over the cells finds what testing every triangle finds, for long and steep rays.
TEST_F(HeightFieldTest, RaysFindTheNearestTriangleOfEveryCell) {
    std::mt19937 random(7);
    std::uniform_int_distribution<u32> height(30000, 36000);
    const u32 n = 33;
    std::vector<u32> raw(n * n);
    for (u32& h : raw)
        h = height(random);
    addHeightField(n, 0.01f, 1.5f, [&](u32 x, u32 z) { return raw[x * n + z]; },
                   [n](u32 x, u32 z) { return engineTessellation(n, x, z); });
    std::uniform_real_distribution<f32> coordinate(-30.0f, 30.0f), up(-1.0f, 0.3f);
    for (int i = 0; i < 200; ++i) {
        const Vector3 origin = {coordinate(random), 360.0f, coordinate(random)};
        Vector3 direction = {coordinate(random), up(random) * 30.0f, coordinate(random)};
        const f32 norm = length(direction);
        direction = {direction.x / norm, direction.y / norm, direction.z / norm};
        f32 nearest = 1e30f;
        for (u32 t = 0; t < field->getTriangleCount(); ++t) {
            Vector3 corners[3];
            field->getTriangle(t, corners);
            btVector3 v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = btVector3(corners[k].x * 1.5f - 24.0f, corners[k].y * 0.01f + 327.67f,
                                 corners[k].z * 1.5f - 24.0f);
            const btVector3 o(origin.x, origin.y, origin.z), d(direction.x, direction.y, direction.z);
            const btVector3 e1 = v[1] - v[0], e2 = v[2] - v[0], p = d.cross(e2);
            const f32 det = e1.dot(p);
            if (std::fabs(det) < 1e-12f) continue;
            const btVector3 s = o - v[0], q = s.cross(e1);
            const f32 a = s.dot(p) / det, b = d.dot(q) / det, t0 = e2.dot(q) / det;
            if (a >= 0 && b >= 0 && a + b <= 1 && t0 >= 0 && t0 < nearest) nearest = t0;
        }
        PhysicsRaycastHit hit;
        const bool found = scene->raycastClosestShape({origin, direction}, hit, 1, 1000.0f, 0);
        EXPECT_EQ(found, nearest < 1000.0f) << i;
        if (found && nearest < 1000.0f) {
            EXPECT_NEAR(hit.distance, nearest, 1e-3f) << i;
        }
    }
}

// A box comes to rest on the field; the contacts of a step carry its weight.
TEST_F(HeightFieldTest, BoxRestsWithItsWeightOnTheSurface) {
    addHeightField(17, 0.001f, 1.0f, [](u32, u32) { return 1000u; },
                   [](u32, u32) { return false; });
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0.2f, 3.0f, -0.3f));
    box->setContactReportFlags(ContactNotifyOnTouch | ContactNotifyForces);
    ContactLog log;
    scene->setUserContactReport(&log);
    steps(120);
    const Vector3 v = box->getLinearVelocity();
    EXPECT_LT(length(v), 1e-3f);
    ASSERT_FALSE(log.reports.empty());
    const ContactLog::Report& last = log.reports.back();
    EXPECT_EQ(last.events, u32{ContactNotifyOnTouch});
    const f32 sign = last.pair.actors[0] == box ? 1.0f : -1.0f;
    const Vector3 total = {sign * (last.pair.sumNormalForce.x + last.pair.sumFrictionForce.x),
                           sign * (last.pair.sumNormalForce.y + last.pair.sumFrictionForce.y),
                           sign * (last.pair.sumNormalForce.z + last.pair.sumFrictionForce.z)};
    EXPECT_NEAR(total.y, box->getMass() * 9.81f, 0.05f * 9.81f);
    EXPECT_NEAR(length(last.pair.sumNormalForce), box->getMass() * 9.81f, 0.05f * 9.81f);
}

// The field is solid below its surface: a body fast enough to pass the surface within a
// step is put back on top.
TEST_F(HeightFieldTest, FastBodiesDoNotTunnel) {
    addHeightField(33, 0.01f, 1.0f, [](u32, u32) { return 0u; }, [](u32, u32) { return true; });
    PhysicsActor* const box = addBox({0.25f, 0.25f, 0.25f}, translation(1.0f, 3.0f, 2.0f));
    box->setLinearVelocity({0, -400.0f, 0});
    steps(60);
    EXPECT_GT(position(box).y, 0.2f);
    EXPECT_LT(position(box).y, 0.3f);
}

// Triangles of the hole material are open: rays pass them.
TEST_F(HeightFieldTest, HoleTrianglesLetRaysThrough) {
    const u32 n = 3;
    std::vector<u32> samples(n * n);
    for (u32 i = 0; i < n * n; ++i)
        samples[i] = makeHeightFieldSample(0, i == 4 ? 9 : 8, false, i == 4 ? 9 : 8);
    HeightFieldDesc desc;
    desc.numRows = desc.numColumns = n;
    desc.samples = samples.data();
    ShapeDesc shape;
    shape.type = ShapeHeightField;
    shape.heightField = sdk->createHeightField(desc);
    shape.holeMaterial = 9;
    addStatic({shape}, translation(0, 0, 0));
    EXPECT_NEAR(heightAt(0.5f, 0.5f), 0.0f, 1e-6f);
    EXPECT_TRUE(std::isnan(heightAt(1.5f, 1.5f)));
    PhysicsRaycastHit hit;
    ASSERT_NE(scene->raycastClosestShape({{0.2f, 1, 0.7f}, {0, -1, 0}}, hit, 1, 10, 0), nullptr);
    EXPECT_EQ(hit.materialIndex, 8);
}

// A box sliding across a flat field crosses the edges shared by its triangles, both
// diagonals of the cells and the cell borders, without a bump: it stays on the surface.
TEST_F(HeightFieldTest, BoxSlidesAcrossTriangleEdgesWithoutJumps) {
    const u16 slippery = scene->createMaterial({0.0f, 0.0f, 0.0f});
    addHeightField(33, 0.001f, 1.0f, [](u32, u32) { return 1000u; },
                   [](u32 x, u32 z) { return (x + z) % 2 != 0; }, slippery);
    for (const f32 yaw : {0.0f, 0.5f}) {
        const f32 c = std::cos(yaw), s = std::sin(yaw);
        const Matrix4 pose = {{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, -10.0f, 1.5f, -8.0f, 1}};
        PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, pose, ActorDynamic, slippery);
        steps(30);
        box->setLinearVelocity({6.0f, 0, 4.0f});
        for (int step = 0; step < 120; ++step) {
            steps(1);
            ASSERT_LT(std::fabs(box->getLinearVelocity().y), 1e-3f) << yaw << " step " << step;
            ASSERT_NEAR(position(box).y, 1.5f, 1e-3f) << yaw << " step " << step;
        }
        EXPECT_GT(position(box).x, 1.0f);
        scene->releaseActor(box);
    }
}
