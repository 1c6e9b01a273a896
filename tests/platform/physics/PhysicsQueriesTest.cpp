#include "PhysicsWorldFixture.h"

#include <limits>

namespace {
struct RayLog : IPhysicsRaycastReport {
    explicit RayLog(u32 stopAfter = 1000) : stopAfter(stopAfter) {}
    bool onHit(const PhysicsRaycastHit& hit) override {
        hits.push_back(hit);
        return hits.size() < stopAfter;
    }
    u32 stopAfter;
    std::vector<PhysicsRaycastHit> hits;
};

struct ShapeLog : IPhysicsShapeReport {
    bool onEvent(u32 count, const PhysicsActor::Shape* const* shapes) override {
        ++batches;
        found.assign(shapes, shapes + count);
        return true;
    }
    u32 batches = 0;
    std::vector<const PhysicsActor::Shape*> found;
};

class PhysicsQueriesTest : public PhysicsWorldFixture {
protected:
    // Three static boxes on the x axis at x = 2, 5 and 8, the last a trigger volume.
    void SetUp() override {
        PhysicsWorldFixture::SetUp();
        for (const f32 x : {2.0f, 5.0f, 8.0f}) {
            PhysicsActorDesc desc;
            desc.kind = ActorStatic;
            desc.globalPose = translation(x, 0, 0);
            desc.shapes.push_back({});
            desc.shapes[0].points = boxPoints({0.5f, 0.5f, 0.5f});
            desc.shapes[0].groupMask = x == 5.0f ? 0x2u : 0x1u;
            desc.shapes[0].flags = x == 8.0f ? u32{ShapeTriggerOnEnter} : 0u;
            boxes.push_back(scene->createActor(desc));
        }
    }
    std::vector<PhysicsActor*> boxes;
};
} // namespace

TEST_F(PhysicsQueriesTest, AllHitsComeNearestFirstUntilTheReportStops) {
    const struct {
        u32 mask;
        u32 stopAfter;
        std::vector<f32> distances;
    } cases[] = {
        {0xFFFFFFFFu, 1000, {1.5f, 4.5f, 7.5f}},
        {0x1, 1000, {1.5f, 7.5f}}, // the middle box's mask shares no bit
        {0xFFFFFFFFu, 1, {1.5f}},
        {0x4, 1000, {}},
    };
    for (const auto& c : cases) {
        RayLog log(c.stopAfter);
        const u32 count = scene->raycastAllShapes({{0, 0, 0}, {1, 0, 0}}, log, c.mask, 100, 0);
        EXPECT_EQ(count, c.distances.size()) << c.mask;
        ASSERT_EQ(log.hits.size(), c.distances.size()) << c.mask;
        for (size_t i = 0; i < log.hits.size(); ++i) {
            EXPECT_NEAR(log.hits[i].distance, c.distances[i], 1e-4f);
            EXPECT_NEAR(log.hits[i].worldImpact.x, c.distances[i], 1e-4f);
        }
    }
}

TEST_F(PhysicsQueriesTest, ClosestHitCarriesTheFaceNormalOnlyWhenAsked) {
    PhysicsRaycastHit hit;
    ASSERT_EQ(scene->raycastClosestShape({{0, 0, 0}, {2, 0, 0}}, hit, 0xFFFFFFFFu, 100, 0),
              &boxes[0]->getShapes()[0]);
    EXPECT_NEAR(hit.distance, 1.5f, 1e-4f);
    EXPECT_EQ(hit.worldNormal.x, 0.0f);
    ASSERT_NE(scene->raycastClosestShape({{0, 0, 0}, {1, 0, 0}}, hit, 0xFFFFFFFFu, 100,
                                         RaycastFaceNormal),
              nullptr);
    EXPECT_NEAR(hit.worldNormal.x, -1.0f, 1e-4f);
    EXPECT_EQ(scene->raycastClosestShape({{0, 0, 0}, {1, 0, 0}}, hit, 0xFFFFFFFFu, 1.0f, 0),
              nullptr); // ends before the first box
}

// Rays without a direction, or with one that is not finite, find nothing and call nothing.
TEST_F(PhysicsQueriesTest, DegenerateRaysFindNothing) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const PhysicsRay rays[] = {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {nan, 0, 0}},
                               {{nan, 0, 0}, {1, 0, 0}}};
    for (const PhysicsRay& ray : rays) {
        RayLog log;
        EXPECT_EQ(scene->raycastAllShapes(ray, log, 0xFFFFFFFFu, 100, 0), 0u);
        EXPECT_TRUE(log.hits.empty());
        PhysicsRaycastHit hit;
        EXPECT_EQ(scene->raycastClosestShape(ray, hit, 0xFFFFFFFFu, 100, 0), nullptr);
    }
    RayLog log;
    EXPECT_EQ(scene->raycastAllShapes({{0, 0, 0}, {1, 0, 0}}, log, 0xFFFFFFFFu, nan, 0), 0u);
}

// Overlaps test bounding boxes, report every shape of every kind in one call and count them.
TEST_F(PhysicsQueriesTest, OverlapsReportEveryShapeInOneBatch) {
    const struct {
        Vector3 center;
        f32 radius;
        u32 count;
    } spheres[] = {{{5, 0, 0}, 10.0f, 3}, {{5, 0, 0}, 0.1f, 1}, {{8, 0, 0.95f}, 0.5f, 1},
                   {{8, 0, 1.2f}, 0.5f, 0}, {{3.5f, 0.6f, 0.6f}, 0.2f, 0}};
    for (const auto& s : spheres) {
        ShapeLog log;
        EXPECT_EQ(scene->overlapSphereShapes(s.center, s.radius, &log), s.count) << s.center.z;
        EXPECT_EQ(log.batches, s.count > 0 ? 1u : 0u);
        EXPECT_EQ(log.found.size(), s.count);
    }
    ShapeLog log;
    scene->overlapSphereShapes({8, 0, 0}, 0.5f, &log);
    ASSERT_EQ(log.found.size(), 1u);
    EXPECT_TRUE(log.found[0]->isTrigger());
}

// A long thin box finds what lies along its turned long axis.
TEST_F(PhysicsQueriesTest, OverlapBoxFollowsItsRotation) {
    const f32 quarter = 3.14159265f / 2;
    const struct {
        Matrix4 rotation;
        Vector3 center;
        u32 count;
    } cases[] = {
        {translation(0, 0, 0), {5, 3, 0}, 0}, // along x at y = 3, above the boxes
        {translation(0, 0, 0), {5, 0.4f, 0}, 3},
        {rotationZ(quarter, {0, 0, 0}), {5, 3, 0}, 1}, // upright: down into the middle box
        {rotationZ(quarter, {0, 0, 0}), {6.7f, 3, 0}, 0},
    };
    for (const auto& c : cases) {
        ShapeLog log;
        const u32 count = scene->overlapOBBShapes(c.center, {4, 0.1f, 0.1f}, c.rotation, &log);
        EXPECT_EQ(count, c.count) << c.center.x << " " << c.center.y;
        EXPECT_EQ(log.found.size(), c.count);
    }
}

// The closest-hit queries give what the all-hits list starts with, ties included: over a
// clutter of mesh squares (two of them the same square twice), boxes, a box doubled in place
// and the trigger, from rays in every direction. The solid query skips triggers and the
// actor it is told to skip.
TEST_F(PhysicsQueriesTest, ClosestHitsAreTheFirstOfAllHits) {
    PhysicsTriangleMesh* const square = cookSquare(1.5f);
    ASSERT_NE(square, nullptr);
    for (int i = 0; i < 4; ++i)
        addStatic({meshShape(square, rotationZ(0.3f * i, {0, 0, 0}))},
                  translation(2.0f + i, -1.0f + 0.5f * (i % 2), 0.5f * i));
    addStatic({meshShape(square, translation(0, 0, 0))}, translation(2.0f, -1.0f, 0));
    for (int i = 0; i < 2; ++i)
        addBox({0.4f, 0.4f, 0.4f}, translation(3.0f, 0.5f, -0.5f), ActorStatic);
    const PhysicsActor* const skipped = addBox({0.6f, 0.3f, 0.6f}, rotationZ(0.5f, {4, 0, 1}),
                                               ActorStatic);
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<f32>(seed >> 8) / static_cast<f32>(1u << 24) * 2.0f - 1.0f;
    };
    u32 hits = 0, solidHits = 0;
    for (int r = 0; r < 2000; ++r) {
        const PhysicsRay ray{{3.5f + 3.0f * next(), 3.0f * next(), 3.0f * next()},
                             {next(), next(), next()}};
        const u32 mask = r % 3 == 0 ? 0x1u : 0xFFFFFFFFu;
        RayLog log;
        scene->raycastAllShapes(ray, log, mask, 20, RaycastNormal);
        PhysicsRaycastHit hit;
        const PhysicsActor::Shape* const shape =
            scene->raycastClosestShape(ray, hit, mask, 20, RaycastNormal);
        ASSERT_EQ(shape != nullptr, !log.hits.empty()) << r;
        if (shape != nullptr) {
            ++hits;
            EXPECT_EQ(shape, log.hits[0].shape) << r;
            EXPECT_EQ(hit.distance, log.hits[0].distance) << r;
            EXPECT_EQ(hit.faceID, log.hits[0].faceID) << r;
            EXPECT_EQ(hit.worldNormal.y, log.hits[0].worldNormal.y) << r;
        }
        const PhysicsRaycastHit* firstSolid = nullptr;
        for (const PhysicsRaycastHit& listed : log.hits)
            if (listed.shape->actor != skipped && !listed.shape->isTrigger()) {
                firstSolid = &listed;
                break;
            }
        PhysicsRaycastHit solid;
        ASSERT_EQ(scene->raycastClosestSolid(ray, mask, 20, skipped, solid), firstSolid != nullptr)
            << r;
        if (firstSolid == nullptr) continue;
        ++solidHits;
        EXPECT_EQ(solid.shape, firstSolid->shape) << r;
        EXPECT_EQ(solid.distance, firstSolid->distance) << r;
    }
    EXPECT_GT(hits, 300u); // the clutter is met often enough to matter
    EXPECT_GT(solidHits, 250u);
}
