#include "PhysicsWorldFixture.h"

#include <cmath>

using PhysicsMeshContactTest = PhysicsWorldFixture;

namespace {
struct ContactLog : IPhysicsContactCallback {
    void onContactNotify(PhysicsContactPair& pair, u32 events) override {
        last = pair;
        lastEvents = events;
        ++count;
    }
    PhysicsContactPair last{};
    u32 lastEvents = 0;
    u32 count = 0;
};

f32 length(const Vector3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
} // namespace

// A box dropped on a static mesh comes to rest; the contacts of a step carry its weight.
TEST_F(PhysicsMeshContactTest, BoxRestsOnAMeshWithItsWeight) {
    addStatic({meshShape(cookSquare(5.0f), translation(0, 0, 0))}, translation(0, 0, 0));
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0.3f, 1.5f, -0.2f),
                                     ActorDynamic, 0, 2.0f);
    box->setContactReportFlags(ContactNotifyOnTouch | ContactNotifyForces);
    ContactLog log;
    scene->setUserContactReport(&log);
    steps(120);
    EXPECT_LT(length(box->getLinearVelocity()), 1e-3f);
    EXPECT_NEAR(position(box).y, 0.5f, 0.015f);
    ASSERT_GT(log.count, 0u);
    EXPECT_NEAR(length(log.last.sumNormalForce), 2.0f * 9.81f, 0.05f * 2.0f * 9.81f);
    const f32 up = log.last.actors[0] == box ? 1.0f : -1.0f;
    EXPECT_GT(up * log.last.sumNormalForce.y, 0.0f);
}

// On a 28° mesh slope (static 0.6, dynamic 0.4) a box at rest holds within 2 mm a second,
// its contacts on the diagonal of the mesh's two triangles included.
TEST_F(PhysicsMeshContactTest, BoxHoldsOnAMeshSlope) {
    const u16 material = scene->createMaterial({0.6f, 0.4f, 0.0f});
    const f32 angle = 28.0f * 3.14159265f / 180.0f;
    addStatic({meshShape(cookSquare(20.0f), translation(0, 0, 0), material)},
              rotationZ(angle, {0, 0, 0}));
    const Vector3 normal = {-std::sin(angle), std::cos(angle), 0.0f};
    const Vector3 down = {-std::cos(angle), -std::sin(angle), 0.0f};
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f},
                                     rotationZ(angle, {normal.x * 0.5f, normal.y * 0.5f, 0.3f}),
                                     ActorDynamic, material);
    steps(10);
    const Vector3 start = position(box);
    steps(60);
    const Vector3 end = position(box);
    EXPECT_LT(std::fabs((end.x - start.x) * down.x + (end.y - start.y) * down.y), 0.002f);
}

// Contacts on a mesh name their shape: the box over the second mesh of a static actor
// meets that mesh's mask and material, not those of the shape its triangle number names.
TEST_F(PhysicsMeshContactTest, MeshContactsNameTheirShape) {
    PhysicsTriangleMesh* const square = cookSquare(1.0f);
    addStatic({meshShape(square, translation(-3, 0, 0), 0, 0x2),
               meshShape(square, translation(0, 0, 0), 0, 0x1),
               meshShape(square, translation(3, 0, 0), 0, 0x2)},
              translation(0, 0, 0));
    EXPECT_EQ(square->getReferenceCount(), 3u);
    PhysicsActor* const resting = addBox({0.3f, 0.3f, 0.3f}, translation(0, 1, 0));
    PhysicsActor* const falling = addBox({0.3f, 0.3f, 0.3f}, translation(3, 1, 0));
    for (PhysicsActor* box : {resting, falling})
        box->setShapeGroupMask(0, 0x1);
    steps(60);
    EXPECT_NEAR(position(resting).y, 0.3f, 0.015f);
    EXPECT_LT(position(falling).y, -1.0f);
}

// A changed group mask takes effect at the next step: the box resting on the floor drops.
TEST_F(PhysicsMeshContactTest, ChangedMaskTakesEffectAtOnce) {
    PhysicsActor* const floor =
        addStatic({meshShape(cookSquare(5.0f), translation(0, 0, 0), 0, 0x1)}, translation(0, 0, 0));
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 0.55f, 0));
    box->setShapeGroupMask(0, 0x3);
    steps(30);
    EXPECT_NEAR(position(box).y, 0.5f, 0.015f);
    floor->setShapeGroupMask(0, 0x4);
    steps(10);
    EXPECT_LT(position(box).y, 0.4f);
}

// Releasing an actor gives back its references; a mesh still used elsewhere stays.
TEST_F(PhysicsMeshContactTest, ActorsHoldTheirMeshes) {
    PhysicsTriangleMesh* const square = cookSquare(1.0f);
    PhysicsActor* const a = addStatic({meshShape(square, translation(0, 0, 0))}, translation(0, 0, 0));
    PhysicsActor* const b = addStatic({meshShape(square, translation(0, 0, 0))}, translation(5, 0, 0));
    EXPECT_EQ(square->getReferenceCount(), 2u);
    scene->releaseActor(a);
    EXPECT_FALSE(sdk->releaseTriangleMesh(square));
    scene->releaseActor(b);
    EXPECT_TRUE(sdk->releaseTriangleMesh(square));
}

// Meshes and height fields make static shapes only.
TEST_F(PhysicsMeshContactTest, MovingActorsTakeNoMesh) {
    PhysicsActorDesc desc;
    desc.shapes = {meshShape(cookSquare(1.0f), translation(0, 0, 0))};
    EXPECT_EQ(scene->createActor(desc), nullptr);
}
