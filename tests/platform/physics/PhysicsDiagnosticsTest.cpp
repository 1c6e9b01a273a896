// What a scene tells about itself: its statistics, the profile of its phases and the debug
// lines of its shapes and joints.

#include "HeightFieldFixture.h"

#include "platform/physics/PhysicsD6Joint.h"
#include "platform/physics/PhysicsJoint.h"
#include "platform/physics/PhysicsWheelShape.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// The tests build a small scene with these helpers, run it, then read a report back as plain maps,
// so that names and colours can be looked up directly.
class PhysicsDiagnosticsTest : public HeightFieldFixture {
protected:
    // Copies the statistics into a map from name to {current, maximum}. It is a snapshot: after
    // steps or releases it has to be taken again. Looking up an unknown name with operator[]
    // inserts {0, 0}, so check the size before the first lookup.
    std::map<std::string, std::pair<i32, i32>> statistics() {
        std::map<std::string, std::pair<i32, i32>> out;
        const PhysicsSceneStats2& stats = scene->getStats2();
        for (u32 i = 0; i < stats.numStats; ++i)
            out[stats.stats[i].name] = {stats.stats[i].curValue, stats.stats[i].maxValue};
        return out;
    }

    // A static actor with a single box shape that reports enter and leave but not stay. Statistics
    // list it as a trigger shape and not as a convex one.
    PhysicsActor* addTrigger(const Matrix4& pose) {
        PhysicsActorDesc desc;
        desc.kind = ActorStatic;
        desc.globalPose = pose;
        ConvexShapeDesc shape;
        shape.points = boxPoints({1, 1, 1});
        shape.flags = ShapeTriggerOnEnter | ShapeTriggerOnLeave;
        desc.shapes.push_back(shape);
        return scene->createActor(desc);
    }

    // Joins body to the world, since actors[0] stays unset, and leaves it a turn of 1 rad either
    // way about the vertical axis. The twist is limited rather than free so that there is a limit
    // to draw in the debug line test.
    PhysicsJoint* hinge(PhysicsActor* body, const Vector3& anchor) {
        PhysicsD6JointDesc desc;
        desc.actors[1] = body;
        desc.setGlobalAnchor(anchor);
        desc.setGlobalAxes({0, 1, 0}, {1, 0, 0});
        // Taken by reference, because the loop has to write into the description itself.
        for (u32& motion : desc.linearMotion)
            motion = D6MotionLocked;
        desc.swing1Motion = desc.swing2Motion = D6MotionLocked;
        desc.twistMotion = D6MotionLimited;
        desc.twistLimitLow.value = -1.0f;
        desc.twistLimitHigh.value = 1.0f;
        return scene->createD6Joint(desc);
    }

    // Colours of the renderable's lines and their count.
    std::map<u32, u32> lineColors() {
        std::map<u32, u32> colors;
        const PhysicsDebugRenderable* const renderable = scene->getDebugRenderable();
        // A missing renderable gives an empty map, the same as one without lines. A test that
        // cares about the difference has to ask getDebugRenderable itself.
        if (renderable == nullptr) return colors;
        for (u32 i = 0; i < renderable->getNbLines(); ++i)
            ++colors[renderable->getLines()[i].color];
        return colors;
    }
};

// Fills the scene with a known set of actors and shapes, compares the totals, then lets it run,
// removes and changes actors, and checks that current values follow while maxima keep their peak.
TEST_F(PhysicsDiagnosticsTest, StatisticsCountTheScenesContents) {
    addStatic({meshShape(cookSquare(20.0f), translation(0, 0, 0))}, translation(0, 0, 0));
    ASSERT_NE(addHeightField(
                  5, 0.01f, 1.0f, [](u32, u32) { return 32767u; },
                  [](u32, u32) { return false; }, 1, translation(100, 0, 0)),
              nullptr);
    addBox({1, 1, 1}, translation(-10, 1, 0), ActorStatic);
    addTrigger(translation(10, 1, 10));
    // Its half height equals its height above the mesh, so it starts on the floor, while the next
    // box has to fall from 10.
    PhysicsActor* const resting = addBox({0.5f, 0.5f, 0.5f}, translation(0, 0.5f, 0));
    PhysicsActor* const falling = addBox({0.5f, 0.5f, 0.5f}, translation(5, 10, 0));
    PhysicsActor* const lift = addBox({1, 0.1f, 1}, translation(-5, 3, 0), ActorKinematic);
    PhysicsActor* const gate = addBox({0.1f, 1, 1}, translation(8, 1, -8));
    // The anchor is at z = -7, on the edge of the gate, whose centre is at -8 with a half width of
    // 1.
    ASSERT_NE(hinge(gate, {8, 1, -7}), nullptr);
    WheelShapeDesc wheel;
    wheel.radius = 0.3f;
    wheel.suspensionTravel = 0.2f;
    // Both wheels belong to the falling box, so releasing that one actor later has to bring the
    // wheel count from 2 to 0.
    ASSERT_NE(scene->createWheelShape(falling, wheel), nullptr);
    ASSERT_NE(scene->createWheelShape(falling, wheel), nullptr);
    ASSERT_NE(resting, nullptr);
    ASSERT_NE(lift, nullptr);

    auto stats = statistics();
    // Must come before the lookups below, which would add entries for names that are missing.
    EXPECT_EQ(stats.size(), 13u);
    const struct {
        const char* name;
        i32 cur;
    } expected[] = {
        {"TotalActors", 8},        {"TotalDynamicActors", 4},     {"TotalKinematicActors", 1},
        {"TotalJoints", 1},        {"DeadJoints", 0},             {"TotalTriMeshShapes", 1},
        {"TotalConvexShapes", 5},  {"TotalHeightfieldShapes", 1}, {"TotalWheelShapes", 2},
        {"TotalTriggerShapes", 1},
    };
    // Kinematic actors count as dynamic too: resting, falling, lift and gate make 4. The five
    // convex shapes are those four and the static box; the trigger is counted apart. Nothing has
    // been removed yet, so the maximum equals the current value.
    for (const auto& e : expected) {
        EXPECT_EQ(stats[e.name].first, e.cur) << e.name;
        EXPECT_EQ(stats[e.name].second, e.cur) << e.name;
    }

    // Resting bodies fall asleep; the falling box lands on the floor and touches it.
    steps(240);
    stats = statistics();
    // These are bounds and not exact numbers, because which bodies sleep or touch after the run
    // depends on the simulation.
    EXPECT_GE(stats["ActivePairs"].first, 2);
    EXPECT_LT(stats["ActiveDynamicActors"].first, 4);
    EXPECT_GE(stats["TotalIslands"].first, 2);
    EXPECT_GE(stats["TotalIslands"].second, stats["TotalIslands"].first);

    // A released actor leaves its joint dead; the maxima stay.
    scene->releaseActor(gate);
    // Takes its two wheels with it.
    scene->releaseActor(falling);
    lift->setKinematic(false);
    resting->setShapeFlags(0, ShapeTriggerOnEnter);
    stats = statistics();
    // Of 8 actors two are gone. The dynamic ones left are resting and lift, which was already in
    // that total while kinematic.
    EXPECT_EQ(stats["TotalActors"], std::make_pair(6, 8));
    EXPECT_EQ(stats["TotalDynamicActors"], std::make_pair(2, 4));
    EXPECT_EQ(stats["DeadJoints"], std::make_pair(1, 1));
    EXPECT_EQ(stats["TotalJoints"], std::make_pair(1, 1));
    EXPECT_EQ(stats["TotalWheelShapes"], std::make_pair(0, 2));
    // A kinematic body made dynamic, and a shape made a trigger, count anew.
    EXPECT_EQ(stats["TotalKinematicActors"], std::make_pair(0, 1));
    EXPECT_EQ(stats["TotalTriggerShapes"], std::make_pair(2, 2));
    // From 5 convex shapes, gate and falling were released and resting became a trigger: the
    // static box and lift remain.
    EXPECT_EQ(stats["TotalConvexShapes"], std::make_pair(2, 5));
}

TEST_F(PhysicsDiagnosticsTest, ProfileZonesAreNestedCountedAndClearedOnRead) {
    EXPECT_EQ(scene->readProfileData(true), nullptr); // nothing ran yet
    addStatic({meshShape(cookSquare(20.0f), translation(0, 0, 0))}, translation(0, 0, 0));
    PhysicsActor* const car = addBox({1, 0.5f, 2}, translation(0, 1, 0));
    WheelShapeDesc wheel;
    wheel.radius = 0.3f;
    ASSERT_NE(scene->createWheelShape(car, wheel), nullptr);
    // One call worth three steps tells apart zones counted once per call from zones counted once
    // per step. In the table below, simulate has 1 call, the step zones have 3 and reports have 4.
    scene->simulate(3 * Step);
    u32 error = 0;
    scene->fetchResults(error);

    const PhysicsProfileData* const data = scene->readProfileData(true);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->numZones, static_cast<u32>(ProfileZoneCount));
    const struct {
        PhysicsProfileZoneId zone;
        u32 calls;
        u32 level;
    } expected[] = {
        {ProfileZoneSimulate, 1, 0}, {ProfileZoneBroadPhase, 3, 1}, {ProfileZoneContacts, 3, 1},
        {ProfileZoneSolver, 3, 1},   {ProfileZoneWheels, 3, 1},     {ProfileZoneReports, 4, 1},
        {ProfileZoneControllers, 0, 0},
    };
    for (const auto& e : expected) {
        const PhysicsProfileZone& zone = data->profileZones[e.zone];
        EXPECT_EQ(zone.callCount, e.calls) << zone.name;
        EXPECT_STREQ(zone.name, PhysicsProfiler::getZoneName(e.zone));
        EXPECT_EQ(std::strncmp(zone.name, "Bk", 2), 0) << zone.name;
        // A zone that never ran still has a name and a call count of 0, but its level and times
        // are not checked.
        if (e.calls == 0) continue;
        EXPECT_EQ(zone.recursionLevel, e.level) << zone.name;
        EXPECT_LE(zone.selfTime, zone.hierTime) << zone.name;
        EXPECT_GE(zone.percent, 0.0f) << zone.name;
        EXPECT_LE(zone.percent, 100.0f) << zone.name;
    }
    const PhysicsProfileZone& simulate = data->profileZones[ProfileZoneSimulate];
    EXPECT_FLOAT_EQ(simulate.percent, 100.0f); // the only zone of level 0
    u32 inside = 0;
    // Walks the zone ids as a range, so a zone added between these two joins the sum and has to be
    // nested inside simulate as well.
    for (u32 z = ProfileZoneBroadPhase; z <= ProfileZoneReports; ++z)
        inside += data->profileZones[z].hierTime;
    EXPECT_LE(inside, simulate.hierTime + 5); // microseconds cut separately

    EXPECT_EQ(scene->readProfileData(true), nullptr); // cleared
    steps(1);
    const PhysicsProfileData* const again = scene->readProfileData(false);
    ASSERT_NE(again, nullptr);
    // One call and not four: the counts began again after the clearing read.
    EXPECT_EQ(again->profileZones[ProfileZoneSolver].callCount, 1u);
    EXPECT_NE(scene->readProfileData(true), nullptr); // not cleared by the first read
}

// Uses a profiler of its own to open zones in an order chosen by the test. Simulate gets level 1
// here but level 0 in the scene test above, which shows that the level comes from how many zones
// are open and not from the zone's id.
TEST_F(PhysicsDiagnosticsTest, ProfilerNestsZonesByWhatIsOpen) {
    PhysicsProfiler profiler;
    profiler.enter(ProfileZoneControllers);
    profiler.enter(ProfileZoneSimulate);
    profiler.enter(ProfileZoneSolver);
    profiler.leave();
    profiler.leave();
    profiler.leave();
    profiler.leave(); // one too many: ignored
    const PhysicsProfileData* const data = profiler.readProfileData(true);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->profileZones[ProfileZoneControllers].recursionLevel, 0u);
    EXPECT_EQ(data->profileZones[ProfileZoneSimulate].recursionLevel, 1u);
    EXPECT_EQ(data->profileZones[ProfileZoneSolver].recursionLevel, 2u);
    // The count is one past the last zone; it gives an empty string, not a null pointer.
    EXPECT_STREQ(PhysicsProfiler::getZoneName(ProfileZoneCount), "");
}

// Switches on one group of lines at a time and recognises the parts by colour. The previous group
// has to be switched off first, or its colours would spoil the exact comparisons that follow.
TEST_F(PhysicsDiagnosticsTest, DebugLinesFollowTheVisualizationParameters) {
    addBox({1, 1, 1}, translation(0, -1, 0), ActorStatic);
    PhysicsActor* const gate = addBox({0.1f, 1, 1}, translation(3, 1, 0));
    ASSERT_NE(hinge(gate, {3, 1, 1}), nullptr);
    addTrigger(translation(-5, 1, 0));
    addStatic({meshShape(cookSquare(20.0f), translation(0, 0, 0))}, translation(0, -3, 0));

    EXPECT_EQ(scene->getDebugRenderable(), nullptr); // the scale is 0
    sdk->setParameter(PhysicsParameterVisualizationScale, 1.0f);
    // The scale alone draws nothing; a part has to be switched on as well.
    EXPECT_TRUE(lineColors().empty()); // no part asked for

    sdk->setParameter(PhysicsParameterVisualizeCollisionShapes, 1.0f);
    std::map<u32, u32> colors = lineColors();
    // Static box, trigger and awake box: 12 edges each (at least; faces may add diagonals
    // of none here). The mesh floor is left out.
    EXPECT_GE(colors[0x8080FF], 12u);
    EXPECT_GE(colors[0xFF00FF], 12u);
    EXPECT_GE(colors[0xFFFFFF], 12u);
    // Yellow is the colour of the joint limits, which are not switched on yet.
    EXPECT_EQ(colors.count(0xFFFF00), 0u);
    u32 all = 0;
    // Sums over every colour, so lines in a colour not named above count as well. The three boxes
    // need 36 lines at 12 edges apiece.
    for (const auto& [color, count] : colors)
        all += count;
    EXPECT_LT(all, 100u);

    sdk->setParameter(PhysicsParameterVisualizeCollisionShapes, 0.0f);
    sdk->setParameter(PhysicsParameterVisualizeJointLocalAxes, 1.0f);
    colors = lineColors();
    // Two frames of three axes in Bullet's axis colours: x red, y green, z blue.
    EXPECT_EQ(colors, (std::map<u32, u32>{{0xFF4D4D, 2}, {0x4DFF4D, 2}, {0x4D4DFF, 2}}));

    sdk->setParameter(PhysicsParameterVisualizeJointLocalAxes, 0.0f);
    sdk->setParameter(PhysicsParameterVisualizeJointLimits, 1.0f);
    colors = lineColors();
    ASSERT_EQ(colors.size(), 1u); // the twist arc
    // The gate's twist limits of -1 and 1 rad are drawn as a curve, so more than a few segments
    // are expected.
    EXPECT_GT(colors[0xFFFF00], 4u);
    // The arc lies around the anchor within the debug size.
    const PhysicsDebugRenderable* const renderable = scene->getDebugRenderable();
    // The twist axis is vertical, so the arc stays level at the anchor's height of 1, and its
    // distance is measured in x and z from the anchor (3, 1, 1).
    for (u32 i = 0; i < renderable->getNbLines(); ++i) {
        const Vector3& p = renderable->getLines()[i].p1;
        EXPECT_NEAR(p.y, 1.0f, 1e-3f);
        EXPECT_LE(std::hypot(p.x - 3.0f, p.z - 1.0f), 0.31f);
    }

    // The limits are still switched on, yet a scale of 0 turns all drawing off again.
    sdk->setParameter(PhysicsParameterVisualizationScale, 0.0f);
    EXPECT_EQ(scene->getDebugRenderable(), nullptr);
}

// Red goes into the highest byte and blue into the lowest. A half becomes 0.5 · 255 = 127.5,
// rounded up to 128 or 0x80.
TEST_F(PhysicsDiagnosticsTest, ColoursPackAsRedGreenBlueBytes) {
    const struct {
        btVector3 color;
        u32 packed;
    } cases[] = {
        {{1, 1, 1}, 0xFFFFFF}, {{1, 0.5f, 0}, 0xFF8000}, {{0, 0, 1}, 0x0000FF},
        {{2, -1, 0.2f}, 0xFF0033}, // clamped; 0.2 · 255 = 51
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhysicsDebugRenderable::packColor(c.color), c.packed);
}

} // namespace
