/*
 * Checks what the context reports about its scene: ray hits, bounds overlaps, trigger events and
 * contact forces. Recorders implement the report interfaces and store what they are told, and the
 * tests compare the stored records with the expected nodes and numbers. Rays and overlaps answer
 * during the call, through the report passed in; triggers and contacts go to listeners registered
 * on the context, so those tests must register first and then run update for enough frames. A
 * static floor is in the scene from the start and can turn up in any query that reaches it.
 */
#include "PhysicsNodeFixtures.h"

#include "base/physics/IContactReport.h"
#include "base/physics/IPhysicsEntityReport.h"
#include "base/physics/IRaycastReport.h"
#include "base/physics/ITriggerReport.h"

#include <cmath>
#include <vector>

namespace {
// One frame at 60 Hz, in milliseconds: 90 updates cover about 1.5 seconds.
constexpr f32 StepMs = 16.666f;
constexpr f32 HalfPi = 1.5707964f;

// Gives the same answer to every hit: true asks for the next one, false ends an all-hits query.
// Position and normal arrive as references and are stored by value, to be read after the query.
struct RayRecorder : IRaycastReport {
    explicit RayRecorder(bool answer = true) : answer(answer) {}
    bool onRaycastHit(RawTransformGroup* node, const Vector3& position, f32 distance,
                      const Vector3& normal, i32 pieceIndex) override {
        hits.push_back({node, position, distance, normal, pieceIndex});
        return answer;
    }
    struct Hit {
        RawTransformGroup* node;
        Vector3 position;
        f32 distance;
        Vector3 normal;
        i32 pieceIndex;
    };
    bool answer;
    std::vector<Hit> hits;
};

struct EntityRecorder : IPhysicsEntityReport {
    bool onEntity(RawTransformGroup* node, i32) override {
        nodes.push_back(node);
        return true;
    }
    std::vector<RawTransformGroup*> nodes;
};

// The default answer is false, the reverse of RayRecorder, because here true withholds the event
// from the listeners after this one.
struct TriggerRecorder : ITriggerReport {
    explicit TriggerRecorder(bool answer = false) : answer(answer) {}
    bool onTrigger(Node* trigger, Node* other, Node* shape, u32 status, i32 index) override {
        events.push_back({trigger, other, shape, status, index});
        return answer;
    }
    struct Event {
        Node* trigger;
        Node* other;
        Node* shape;
        u32 status;
        i32 index;
    };
    bool answer;
    std::vector<Event> events;
};

// Stores only the nodes, the flags and the normal force; the tests read the length of that vector
// as the force in newtons.
struct ContactRecorder : IContactReport {
    void onContact(Node* a, Node* b, u32 flags, const Vector3&, const Vector3& normal,
                   const Vector3&) override {
        events.push_back({a, b, flags, normal});
    }
    struct Event {
        Node* a;
        Node* b;
        u32 flags;
        Vector3 normalForce;
    };
    std::vector<Event> events;
};

f32 length(const Vector3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
} // namespace

class PhysicsQueriesTest : public PhysicsNodeTest {
protected:
    // The base must run first, as it makes the context. Half a height of 0.5 around y = -0.5 puts
    // the floor's top at y = 0, and it ends at 10 in x and z.
    void SetUp() override {
        PhysicsNodeTest::SetUp();
        floorGeometry = makeGeometry(makeBoxSet({10, 0.5f, 10}));
        floor = addShape("floor", StaticBody, {0, -0.5f, 0}, nullptr, floorGeometry);
        context->addToPhysics(floor);
    }
    u32 castDown(const Vector3& from, RayRecorder& report, bool closest, u32 mask = 0xFFFFFFFF) {
        return context->raycast(from, {0, -1, 0}, &report, 100.0f, closest, mask, true);
    }

    // Kept so that a test can lay a second floor from the same mesh.
    Geometry* floorGeometry = nullptr;
    BkShape* floor = nullptr;
};

// Rays: the closest hit counts even when the report declines it; all hits stop at the
// first refusal; masks without a shared bit miss; nothing found calls nothing.
TEST_F(PhysicsQueriesTest, RaysReportTheirHitsInSceneNodes) {
    BkShape* const crate = addShape("crate", StaticBody, {0, 3, 0});
    // With only bit 1 set, the crate is missed by a ray of mask 1, which goes on to the floor.
    // Mask 0x100 shares no bit with either of them.
    bodyOf(crate)->collisionMask = 2;
    context->addToPhysics(crate);
    // The crate's top at y = 3.5 is met before the floor. In the third case the report refuses the
    // crate, so the floor is never reported, yet the refused hit still counts in the result.
    const struct {
        bool closest;
        bool answer;
        u32 mask;
        u32 result;
        size_t calls;
        RawTransformGroup* first;
    } cases[] = {
        {true, false, 0xFFFFFFFF, 1, 1, crate}, {false, true, 0xFFFFFFFF, 2, 2, crate},
        {false, false, 0xFFFFFFFF, 1, 1, crate}, {false, true, 1, 1, 1, floor},
        {true, true, 0x100, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.closest << c.answer << c.mask);
        RayRecorder report(c.answer);
        EXPECT_EQ(castDown({0, 10, 0}, report, c.closest, c.mask), c.result);
        ASSERT_EQ(report.hits.size(), c.calls);
        if (c.calls == 0) continue;
        EXPECT_EQ(report.hits[0].node, c.first);
        EXPECT_EQ(report.hits[0].pieceIndex, -1);
    }
    // At x = z = 2 the ray passes the crate, which reaches only 0.5 from the axis, and meets the
    // floor 10 units down.
    RayRecorder down;
    castDown({2, 10, 2}, down, true);
    ASSERT_EQ(down.hits.size(), 1u);
    EXPECT_NEAR(down.hits[0].position.y, 0.0f, 1e-4f);
    EXPECT_NEAR(down.hits[0].distance, 10.0f, 1e-4f);
    EXPECT_NEAR(down.hits[0].normal.y, 1.0f, 1e-4f);
    RayRecorder none;
    // A direction of zero length or with a NaN finds nothing, with or without the closest flag;
    // the last ray starts beyond the floor's edge.
    EXPECT_EQ(context->raycast({0, 10, 0}, {0, 0, 0}, &none, 100, false, ~0u, false), 0u);
    EXPECT_EQ(context->raycast({0, 10, 0}, {0, NAN, 0}, &none, 100, true, ~0u, false), 0u);
    EXPECT_EQ(castDown({50, 10, 0}, none, false), 0u);
    EXPECT_TRUE(none.hits.empty());
}

// Overlaps are bounds tests over every shape; the box turns about z, then y, then x.
TEST_F(PhysicsQueriesTest, OverlapsFindShapesByTheirBounds) {
    BkShape* const alongX = addShape("alongX", StaticBody | PhysicsObjectTrigger, {1.5f, 30, 0});
    BkShape* const alongZ = addShape("alongZ", StaticBody, {0, 30, 1.5f});
    bodyOf(alongZ)->collisionMask = 0; // overlaps ignore groups
    context->addToPhysics(alongX);
    context->addToPhysics(alongZ);
    // Each turn is about the box's own axes as already turned. Half sizes (5, 2, 0.1) turned about
    // z become (2, 5, 0.1), which reaches alongX at x = 1 to 2. Turning then about the box's x
    // axis gives (0.1, 5, 2), which reaches alongZ instead.
    const struct {
        Vector3 angles;
        RawTransformGroup* found;
    } cases[] = {{{0, 0, HalfPi}, alongX}, {{HalfPi, 0, HalfPi}, alongZ}};
    for (const auto& c : cases) {
        EntityRecorder report;
        EXPECT_EQ(context->overlapBox({0, 30, 0}, {5, 2, 0.1f}, c.angles, &report), 1u);
        ASSERT_EQ(report.nodes.size(), 1u);
        EXPECT_EQ(report.nodes[0], c.found);
    }
    EntityRecorder all;
    // The sphere spans y = -1 to 31, so it takes in the floor as well as both shapes, trigger or
    // not.
    EXPECT_EQ(context->overlapSphere({0, 15, 0}, 16.0f, &all), 3u);
    EXPECT_EQ(all.nodes.size(), 3u);
    EntityRecorder none;
    EXPECT_EQ(context->overlapSphere({50, 50, 50}, 1.0f, &none), 0u);
    EXPECT_TRUE(none.nodes.empty());
}

// A body falling through a trigger volume enters once and leaves once; with the trigger
// mode it stays in between. The first listener answering true keeps the event from the
// others. A body of several shapes names the shape that touched; a lone shape its node.
TEST_F(PhysicsQueriesTest, TriggersReportEnterStayAndLeave) {
    for (const bool stay : {false, true}) {
        // The gate fills y = 4.5 to 5.5. The crate falls 2 units to touch it and 4 to clear it,
        // after about 0.9 seconds, well within the 90 frames.
        BkShape* const gate = addShape("gate", StaticBody | PhysicsObjectTrigger, {0, 5, 0});
        if (stay) bodyOf(gate)->flags |= PhysicsObjectTriggerMode;
        BkShape* const crate = addShape("crate", DynamicBody, {0, 8, 0});
        context->addToPhysics(gate);
        context->addToPhysics(crate);
        TriggerRecorder first(true), second;
        // Listeners are asked in the order they were added, so this one can keep events from the
        // second.
        context->addTriggerReport(&first);
        context->addTriggerReport(&second);
        for (int frame = 0; frame < 90; ++frame)
            context->update(StepMs);
        ASSERT_GE(first.events.size(), 2u);
        EXPECT_TRUE(second.events.empty());
        EXPECT_EQ(first.events.front().status, u32{TriggerEnter});
        EXPECT_EQ(first.events.back().status, u32{TriggerLeave});
        // The size check above keeps this unsigned subtraction from wrapping.
        const size_t stays = first.events.size() - 2;
        EXPECT_EQ(stays > 0, stay);
        for (const auto& e : first.events) {
            EXPECT_EQ(e.trigger, gate);
            EXPECT_EQ(e.other, crate);
            EXPECT_EQ(e.shape, crate);
            EXPECT_EQ(e.index, -1);
        }
        context->removeFromPhysics(gate);
        context->removeFromPhysics(crate);
        // The recorders end with this pass while the context still has their addresses, so the
        // next pass gets a new context, which needs sequential stepping set again.
        context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = false;
    }
}

TEST_F(PhysicsQueriesTest, TriggersNameTheShapeThatTouched) {
    BkShape* const gate = addShape("gate", StaticBody | PhysicsObjectTrigger, {0, 5, 0});
    // The cart's origin is at x = 3, which puts the left shape at x = 0, above the gate, and the
    // right one at x = 6, clear of it.
    TransformGroup* const cart = addGroup("cart", DynamicBody | PhysicsObjectCompound, {3, 8, 0});
    const u32 child = PhysicsObjectRigidBody | PhysicsObjectCompoundChild;
    BkShape* const left = addShape("left", child, {-3, 0, 0}, cart);
    addShape("right", child, {3, 0, 0}, cart);
    context->addToPhysics(gate);
    // Adding the cart is enough: its children, already linked, become shapes of the one actor.
    context->addToPhysics(cart);
    TriggerRecorder report;
    context->addTriggerReport(&report);
    for (int frame = 0; frame < 80 && report.events.empty(); ++frame)
        context->update(StepMs);
    ASSERT_FALSE(report.events.empty());
    EXPECT_EQ(report.events[0].other, cart);
    EXPECT_EQ(report.events[0].shape, left);
}

// Trigger events come per pair of trigger shape and touching shape: a body whose two shapes
// both fall through a gate enters and leaves once with each, naming the shape each time.
TEST_F(PhysicsQueriesTest, EachShapeOfABodyEntersAndLeavesOnce) {
    // Reaching 3 to each side, the gate catches both shapes, which fall at x = -1.5 and 1.5.
    BkShape* const gate = addShape("gate", StaticBody | PhysicsObjectTrigger, {0, 5, 0},
                                   nullptr, makeGeometry(makeBoxSet({3, 0.5f, 1})));
    TransformGroup* const cart = addGroup("cart", DynamicBody | PhysicsObjectCompound, {0, 8, 0});
    const u32 child = PhysicsObjectRigidBody | PhysicsObjectCompoundChild;
    BkShape* const left = addShape("left", child, {-1.5f, 0, 0}, cart);
    BkShape* const right = addShape("right", child, {1.5f, 0, 0}, cart);
    context->addToPhysics(gate);
    context->addToPhysics(cart);
    TriggerRecorder report;
    context->addTriggerReport(&report);
    for (int frame = 0; frame < 90; ++frame)
        context->update(StepMs);
    // Events are sorted by shape first, so the test does not depend on which of the two is
    // reported first.
    for (BkShape* const shape : {left, right}) {
        std::vector<u32> statuses;
        for (const TriggerRecorder::Event& event : report.events) {
            EXPECT_EQ(event.other, cart);
            if (event.shape == shape) statuses.push_back(event.status);
        }
        EXPECT_EQ(statuses, (std::vector<u32>{TriggerEnter, TriggerLeave})) << shape->getName();
    }
    // Two shapes with two events each; a fifth would come from a repeated event or another shape.
    EXPECT_EQ(report.events.size(), 4u);
}

// Resting bodies: on a triangle mesh the box's contact report starts with the force that
// holds it, m·g; every contact listener hears it.
TEST_F(PhysicsQueriesTest, ABoxRestsOnAMeshAndReportsItsWeight) {
    // The crate starts with its underside exactly on the floor, so the first force is its weight
    // and not an impact.
    BkShape* const crate = addShape("crate", DynamicBody, {0, 0.5f, 0});
    // Set before addToPhysics, so that the actor is built with this mass: density 4 times a volume
    // of 1.
    bodyOf(crate)->density = 4.0f; // 4 kg
    context->addToPhysics(crate);
    context->enqueueContactReport(crate, true, 0.0f);
    ContactRecorder first, second;
    context->addContactReport(&first);
    context->addContactReport(&second);
    for (int frame = 0; frame < 120; ++frame)
        context->update(StepMs);
    EXPECT_LT(length(actorOf(crate)->getLinearVelocity()), 1e-3f);
    ASSERT_FALSE(first.events.empty());
    // Unlike trigger listeners, contact listeners return nothing and cannot keep an event from the
    // next.
    EXPECT_EQ(first.events.size(), second.events.size());
    const ContactRecorder::Event& start = first.events.front();
    EXPECT_EQ(start.flags, u32{ContactStartTouch});
    // The order of the two nodes in a pair is left open.
    EXPECT_TRUE((start.a == crate && start.b == floor) || (start.a == floor && start.b == crate));
    // 4 times 9.81 is 39.24 N, accepted within 5 percent, about 1.96 N.
    EXPECT_NEAR(length(start.normalForce), 4.0f * 9.81f, 0.05f * 4.0f * 9.81f);
}

// Two static surfaces in one place share the weight of a box resting on both: each pair
// reports its own share, and the shares of the first step add up to m·g.
TEST_F(PhysicsQueriesTest, ABoxOnTwoCoincidentFloorsReportsItsWeightAcrossBothPairs) {
    BkShape* const ground = addShape("ground", StaticBody, {0, -0.5f, 0}, nullptr, floorGeometry);
    context->addToPhysics(ground);
    // The floor's top is split along x + z = 0. The crate's nearest corner is at (0.1, 0.1), so it
    // rests on a single triangle of each floor.
    BkShape* const crate = addShape("crate", DynamicBody, {0.6f, 0.5f, 0.6f});
    context->addToPhysics(crate);
    context->enqueueContactReport(crate, true, 0.0f);
    ContactRecorder report;
    context->addContactReport(&report);
    context->update(StepMs);
    context->update(StepMs);
    f32 weight = 0.0f;
    for (const ContactRecorder::Event& event : report.events) {
        EXPECT_EQ(event.flags, u32{ContactStartTouch});
        EXPECT_TRUE(event.a == crate || event.b == crate);
        // Lengths are summed, so the sign of a force, which may depend on the order of the pair,
        // cannot cancel a share.
        weight += length(event.normalForce);
    }
    // One start of touch per pair, and the second step adds none. How the weight is split is not
    // checked, only the sum: 9.81 N for the 1 kg crate.
    EXPECT_EQ(report.events.size(), 2u);
    EXPECT_NEAR(weight, 9.81f, 0.05f * 9.81f);
}
