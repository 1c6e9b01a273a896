/*
 * Drives the locomotion system frame by frame on a flat mesh and reads back turns, walking,
 * blocking, ground rays and clip weights. The locomotion cases wire a world, pass plain pointers
 * to it through init, start a command and then call update with frame times in milliseconds. The
 * system moves the position and heading in the shared state, while its blender turns motion states
 * into weights on the character set's tracks. The blender cases leave movement out and call
 * setState directly, then update to bring the weights forward.
 */
#include "AnimalFixtures.h"
#include "base/animals/AnimalAnimationBlender.h"
#include "base/scene/AudioSource.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

constexpr f32 Pi = 3.1415927f;

// One animal on a flat Recast-built ground with a stand-in character set and raycaster.
struct LocomotionFixture {
    RecastNavigation navigation{makeFlatGround()};
    StandInRaycaster raycaster;
    AnimalWorld world;
    AnimalState state;
    AnimalLocomotionConfig config = makeLocomotionConfig();
    std::unique_ptr<TransformGroup> node{makeCharacterNode(8)};
    // Declared last and so destroyed first: init gives it plain pointers to the state, world,
    // config and node above.
    AnimalLocomotionSystem locomotion;

    // The world has to be wired before init. The given y counts only if the mesh yields no path;
    // otherwise the mesh height replaces it.
    explicit LocomotionFixture(const Vector3& position) {
        world.navigationQuery = &navigation.query;
        world.raycaster = &raycaster;
        world.groundProbeHeight = 5.0f;
        state.position = position;
        state.position.y = meshHeight(position);
        locomotion.init(&state, &world, &config, node.get(), 0);
    }

    // The height of the mesh's polygons at the point (Recast lays them a little above the
    // ground), so that paths run level with the animal.
    f32 meshHeight(const Vector3& position) {
        // Half a unit of path is enough, since only the first point is read. The height is copied
        // out before the path is released.
        NavPathRequest request;
        request.start = position;
        request.end = position + Vector3{0.5f, 0.0f, 0.0f};
        NavigationMeshPath* const path = navigation.query.findPath(request);
        const f32 y = path->points.empty() ? position.y : path->points[0].y;
        navigation.query.releasePath(path);
        return y;
    }

    void moveTo(Vector3 target, bool face = false, const Vector3& direction = {1, 0, 0}) {
        target.y = state.position.y;
        state.target.position = target;
        AnimalLocomotionCommand command;
        command.kind = AnimalLocomotionCommand::Move;
        command.position = target;
        command.direction = direction;
        command.faceDirection = face;
        locomotion.startCommand(command);
    }
};

// The expected time is the angle in radians times 1500: 100 degrees are 1.7453 rad, hence 2618 ms.
// The fresh heading is +x, so a target at angle a on a circle around the animal asks for a turn of
// a.
TEST(AnimalLocomotion, TurnsTakeFifteenHundredMillisecondsPerRadian) {
    const struct {
        f32 degrees;
        f32 turnTime;
    } cases[] = {{100.0f, 2618.0f}, {180.0f, 4712.0f}, {45.0f, 1178.1f}};
    for (const auto& c : cases) {
        LocomotionFixture f({10.0f, 0.0f, 10.0f});
        const f32 a = c.degrees * Pi / 180.0f;
        f.moveTo({10.0f + 4.0f * std::cos(a), 0.0f, 10.0f + 4.0f * std::sin(a)});
        ASSERT_TRUE(f.locomotion.isBusy()) << c.degrees;
        EXPECT_EQ(f.locomotion.getMotionState(), AnimalLocomotionSystem::TurnToPath);
        EXPECT_NEAR(f.locomotion.getTotalTurnTime(), c.turnTime, 4.0f) << c.degrees;
    }
}

// A target straight behind leaves the side undecided, as the cross product of heading and
// direction is zero; the nudge settles it. The angle stays pi: 3.14159 x 1500 = 4712.389 ms.
TEST(AnimalLocomotion, OppositeHeadingTurnsTowardHeadingCrossUp) {
    LocomotionFixture f({10.0f, 0.0f, 10.0f});
    f.moveTo({5.0f, 0.0f, 10.0f});
    EXPECT_NEAR(f.locomotion.getTotalTurnTime(), 4712.389f, 1.0f);
    // (1, 0, 0) x (0, 1, 0) = (0, 0, 1): the nudge leans the target toward +z.
    EXPECT_GT(f.locomotion.getTurnTarget().z, 0.0f);
    EXPECT_EQ(f.locomotion.getBlender().getCurrentState(), AnimalLocomotionSystem::TurnRightState);
}

// The scale is a whole number of pi/4 steps divided by the angle. 1.745 rad counts as two steps,
// 1.5708 / 1.745 = 0.9; pi counts as four and gives 1; pi/16 (0.19634955) counts as none and gives
// 0.
TEST(AnimalLocomotion, TurnClipSpeedScaleByQuarterTurns) {
    const struct {
        f32 angle;
        f32 scale;
    } cases[] = {{0.19f, 0.0f}, {0.19634955f, 0.0f}, {1.745f, 2.0f * 0.7853982f / 1.745f},
                 {0.5f, 0.7853982f / 0.5f}, {Pi, 1.0f}};
    LocomotionFixture f({10.0f, 0.0f, 10.0f});
    AnimalAnimationBlender blender;
    blender.init(&f.config, f.node.get(), AnimalLocomotionSystem::findCharacterSet(f.node.get()));
    for (const auto& c : cases) {
        blender.setState(6, c.angle);
        EXPECT_NEAR(blender.getTurnClipSpeedScale(), c.scale, 1e-6f) << c.angle;
    }
    blender.setState(6, 1.745f);
    EXPECT_NEAR(blender.getTurnClipSpeedScale(), 0.9f, 0.001f);
}

// The limit on the squared distance is about 0.01: 0.0999 squared is 0.00998 and has arrived,
// while 0.08 and 0.07 together give 0.0064 + 0.0049 = 0.0113 and have not.
TEST(AnimalLocomotion, ArrivalNeedsSquaredDistanceBelowTheLimit) {
    const struct {
        Vector3 position;
        bool arrived;
    } cases[] = {{{0.0f, 0.0f, 0.0f}, true},
                 {{0.0999f, 0.0f, 0.0f}, true},
                 {{0.1f, 0.0f, 0.0f}, false}, // 0.1f squared is 0.010000001f: not below
                 {{0.100001f, 0.0f, 0.0f}, false},
                 {{0.08f, 0.0f, 0.07f}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(AnimalLocomotionSystem::hasArrived(c.position, {0.0f, 0.0f, 0.0f}), c.arrived)
            << c.position.x;
    EXPECT_FALSE(AnimalLocomotionSystem::hasArrived({0.0f, 0.0f, 0.0f}, {0.10000001f, 0.0f, 0.0f}));
}

// The cosine between the heading and the direction to the neighbour has to exceed 0.7. The first
// two headings have unit length, so their x is that cosine: 0.7 fails, 0.70001 passes. The last
// neighbour lies at 2 / sqrt(5) = 0.894.
TEST(AnimalLocomotion, NeighbourExactlyAtTheCosineLimitIsNotAhead) {
    const Vector3 origin{0.0f, 0.0f, 0.0f};
    const struct {
        Vector3 heading;
        Vector3 other;
        bool ahead;
    } cases[] = {{{0.7f, 0.0f, 0.71414286f}, {2.0f, 0.0f, 0.0f}, false},
                 {{0.70001f, 0.0f, 0.71413302f}, {2.0f, 0.0f, 0.0f}, true},
                 {{1.0f, 0.0f, 0.0f}, {-2.0f, 0.0f, 0.0f}, false},
                 {{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 1.0f}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(AnimalLocomotionSystem::isAhead(origin, c.heading, c.other), c.ahead) << c.heading.x;
}

TEST(AnimalLocomotion, LongFrameRunsTenWalkSteps) {
    LocomotionFixture f({5.0f, 0.0f, 10.0f});
    f.moveTo({15.0f, 0.0f, 10.0f});
    // This frame only enters Walk. With a step taken here as well, the animal would end at 0.01 +
    // 0.02 + 9 x 0.03 = 0.30 and miss the margin below.
    f.locomotion.update(16.0f, false); // no turn: straight into the walk
    ASSERT_EQ(f.locomotion.getMotionState(), AnimalLocomotionSystem::Walk);
    f.locomotion.update(400.0f, false);
    // From rest the speed grows by the maximum force of 0.01 per step up to 0.03: ten
    // steps cover 0.01 + 0.02 + 8 x 0.03.
    EXPECT_NEAR(f.state.position.x - 5.0f, 0.27f, 0.01f);
}

// The volume rises linearly from 0.1 at rest to 1.0 at full speed: 0.02 of 0.03 gives 0.6 + 0.1 =
// 0.7. With a maximum of 0 the plain ratio would be 0 / 0, a NaN, which fails every equality
// check.
TEST(AnimalLocomotion, WalkSoundVolumeFollowsTheSpeedAndIsANumberWithoutAMaximum) {
    // A locomotion file without "maxSpeed" gives a maximum speed of 0: the animal stands.
    for (const f32 maxSpeed : {0.03f, 0.0f}) {
        SCOPED_TRACE(maxSpeed);
        LocomotionFixture f({5.0f, 0.0f, 10.0f});
        f.config.maxSpeed = maxSpeed;
        f.locomotion.init(&f.state, &f.world, &f.config, f.node.get(), 0);
        const auto sound = std::make_unique<AudioSource>("walk", static_cast<Sample*>(nullptr),
                                                         10.0f, 1.0f, 1.0f, 0);
        f.state.walkSound = sound.get();
        f.moveTo({15.0f, 0.0f, 10.0f});
        for (u32 frame = 0; frame < 10; ++frame) {
            f.locomotion.update(33.0f, false);
            const Vector3 velocity = f.locomotion.getVelocity();
            const f32 speed = std::sqrt(dotProduct(velocity, velocity));
            const f32 expected = maxSpeed > 0.0f ? speed / maxSpeed * 0.9f + 0.1f : 0.1f;
            ASSERT_FLOAT_EQ(sound->getVolume(), expected) << frame;
        }
        // Makes sure the loop did not merely compare volumes at rest: the walking animal has to be
        // well above 0.1 by now.
        EXPECT_EQ(sound->getVolume() > 0.5f, maxSpeed > 0.0f);
    }
}

TEST(AnimalLocomotion, WalksThePathAndFacesTheRequestedDirection) {
    LocomotionFixture f({3.0f, 0.0f, 3.0f});
    f.moveTo({15.0f, 0.0f, 12.0f}, true, {0.0f, 0.0f, -1.0f});
    // The cap of 2000 frames, 66 seconds of animal time, turns an animal that never arrives into a
    // failed check instead of an endless loop.
    for (u32 frame = 0; frame < 2000 && f.locomotion.isBusy(); ++frame) f.locomotion.update(33.0f, false);
    EXPECT_FALSE(f.locomotion.isBusy());
    EXPECT_TRUE(f.locomotion.hasSucceeded());
    EXPECT_LT(horizontalDistance(f.state.position, {15.0f, 0.0f, 12.0f}), 0.11f);
    EXPECT_NEAR(f.state.heading.z, -1.0f, 0.01f);
    EXPECT_EQ(f.locomotion.getBlender().getCurrentState(), AnimalLocomotionSystem::StandState);
}

// The query is taken away after init, so the world has to be consulted when the command starts.
// The command ends inside startCommand, without an update.
TEST(AnimalLocomotion, MoveWithoutNavigationFailsAtOnce) {
    LocomotionFixture f({3.0f, 0.0f, 3.0f});
    f.world.navigationQuery = nullptr;
    f.moveTo({15.0f, 0.0f, 12.0f});
    EXPECT_FALSE(f.locomotion.isBusy());
    EXPECT_FALSE(f.locomotion.hasSucceeded());
}

TEST(AnimalLocomotion, BlockedAnimalGivesUpAfterItsPatience) {
    LocomotionFixture f({5.0f, 0.0f, 10.0f});
    f.moveTo({15.0f, 0.0f, 10.0f});
    f.locomotion.update(16.0f, false);
    // The neighbour appears only once the animal walks. It stands one unit along the +x heading, a
    // cosine of 1, with no gap left.
    f.state.neighbourCount = 1;
    f.state.neighbours[0].gap = 0.0f;
    f.state.neighbours[0].position = {6.0f, 0.0f, 10.0f};
    // Every blocked step adds the frame's time: one frame of 400 ms adds ten times 400,
    // beyond any patience (500 to 900 ms).
    f.locomotion.update(400.0f, false);
    EXPECT_EQ(f.locomotion.getMotionState(), AnimalLocomotionSystem::BlockedWait);
    EXPECT_TRUE(f.locomotion.isBusy());
    for (u32 i = 0; i < 100 && f.locomotion.isBusy(); ++i) f.locomotion.update(50.0f, false);
    EXPECT_FALSE(f.locomotion.hasSucceeded());
}

// A ray starts 5 above the animal and is 10 long, so it reaches 5 below as well. Near animals get
// a new ray once the squared movement since the last one exceeds 0.0625; for far ones movement
// does not count, only time.
TEST(AnimalLocomotion, GroundRaysAfterMovementOrEveryTwoSeconds) {
    LocomotionFixture f({5.0f, 1.0f, 5.0f});
    f.raycaster.height = 0.5f;
    f.locomotion.update(10.0f, false);
    EXPECT_EQ(f.raycaster.rays, 1u); // the pending first ray
    EXPECT_EQ(f.raycaster.lastMask, 0x18u);
    EXPECT_EQ(f.raycaster.lastLength, 10.0f);
    EXPECT_EQ(f.raycaster.lastOrigin.y, f.state.position.y + 5.0f);
    const struct {
        f32 moveX;
        f32 dt;
        bool farAway;
        u32 rays;
    } steps[] = {{0.25f, 10.0f, false, 1}, // squared movement 0.0625: not above
                 {0.01f, 10.0f, false, 2}, {0.5f, 10.0f, true, 2}, {0.0f, 1000.0f, true, 2},
                 {0.0f, 1000.0f, true, 3}, // 2020 ms since the last ray
                 {0.0f, 2000.0f, false, 3}, {0.0f, 1.0f, false, 4}};
    // The rows build on each other: moves add up and rays is a running total. The second row
    // brings the movement to 0.26, whose square 0.0676 is above the limit.
    for (const auto& s : steps) {
        f.state.position.x += s.moveX;
        f.locomotion.update(s.dt, s.farAway);
        EXPECT_EQ(f.raycaster.rays, s.rays) << s.moveX << " " << s.dt;
    }
}

// On a miss the node takes the height from the animal's state, on a hit the height of the hit. The
// hit is checked on a second animal, whose first ray is still pending.
TEST(AnimalLocomotion, MissedGroundRayKeepsTheAnimalsHeight) {
    LocomotionFixture f({5.0f, 1.5f, 5.0f});
    f.raycaster.hits = false;
    f.locomotion.update(10.0f, false);
    EXPECT_FLOAT_EQ(f.node->getTranslation().y, f.state.position.y);
    f.raycaster.hits = true;
    f.raycaster.height = 0.25f;
    LocomotionFixture g({5.0f, 1.5f, 5.0f});
    g.raycaster.height = 0.25f;
    g.locomotion.update(10.0f, false);
    EXPECT_FLOAT_EQ(g.node->getTranslation().y, 0.25f);
}

// The set is looked up in the node and so has to be declared after it. The blender reads the
// config through a pointer, so later edits reach it, but the clip checks happen in init.
struct BlenderFixture {
    AnimalLocomotionConfig config = makeLocomotionConfig();
    std::unique_ptr<TransformGroup> node{makeCharacterNode(8)};
    CharacterSet* set = AnimalLocomotionSystem::findCharacterSet(node.get());
    AnimalAnimationBlender blender;

    BlenderFixture() { blender.init(&config, node.get(), set); }
};

// transitionTable[from][to] holds an index into transitions, whose entries list from, to, clip and
// blend time. Clip -1 is a plain cross-fade and reports index 0xFF; with a clip, the clip's length
// is the duration.
TEST(AnimalAnimationBlender, BlendDurationsByTransitionTable) {
    BlenderFixture f;
    f.config.transitions[0] = {2, 3, -1, 300.0f};
    f.config.transitions[1] = {3, 5, 4, 0.0f};
    f.config.transitions[2] = {5, 2, -1, 0.0f};
    f.config.transitionCount = 3;
    f.config.transitionTable[2][3] = 0;
    f.config.transitionTable[3][5] = 1;
    f.config.transitionTable[5][2] = 2;
    f.blender.init(&f.config, f.node.get(), f.set);
    const struct {
        i32 state;
        f32 duration;
        u32 transition;
    } cases[] = {{2, 1250.0f, 0xFF},  // no previous state
                 {3, 300.0f, 0xFF},   // cross-fade of the entry
                 {5, 5000.0f, 1},     // clip 4 lasts 5000 ms
                 {2, 0.0f, 0xFF},     // switches at once
                 {4, 1250.0f, 0xFF}}; // entry 0xFF: the default
    // The order of the cases matters: each one starts from the state that the one before left
    // behind.
    for (const auto& c : cases) {
        EXPECT_EQ(f.blender.setState(c.state, 0.0f), c.duration) << c.state;
        EXPECT_EQ(f.blender.getTransitionIndex(), c.transition) << c.state;
        f.blender.update(10.0f, false);
        for (u32 t = 0; t < 4; ++t) EXPECT_FALSE(std::isnan(f.set->getTrackBlendWeight(t)));
    }
}

// The blend time is changed after init and still takes effect. The new state sits on track 0 and
// the old one on track 2.
TEST(AnimalAnimationBlender, ZeroBlendSwitchesAtOnce) {
    BlenderFixture f;
    f.config.defaultBlendTime = 0.0f;
    f.blender.setState(2, 0.0f);
    f.blender.setState(3, 0.0f);
    f.blender.update(10.0f, true);
    EXPECT_EQ(f.set->getTrackBlendWeight(0), 1.0f);
    EXPECT_EQ(f.set->getTrackBlendWeight(2), 0.0f);
}

// The walk pair plays on tracks 0 and 1 while the old state fades on track 2. 625 of the default
// 1250 ms is half the blend: 0.25 + 0.25 + 0.5 = 1.
TEST(AnimalAnimationBlender, CrossFadeWeightsAndWalkPair) {
    BlenderFixture f;
    f.blender.setState(2, 0.0f);
    f.blender.setState(0, 0.0f);
    EXPECT_EQ(f.blender.getTransitionTrack(), 3u);
    f.blender.update(625.0f, true);
    // Half way: the walk pair shares half the weight, straight ahead half each.
    EXPECT_NEAR(f.set->getTrackBlendWeight(0), 0.25f, 1e-5f);
    EXPECT_NEAR(f.set->getTrackBlendWeight(1), 0.25f, 1e-5f);
    EXPECT_NEAR(f.set->getTrackBlendWeight(2), 0.5f, 1e-5f);
}

TEST(AnimalAnimationBlender, ClipsOutsideTheSetAreRefused) {
    // Has to exist before init, which writes the warnings.
    RecordingLogSink log;
    AnimalLocomotionConfig config = makeLocomotionConfig();
    config.states[3].clip0 = 8;
    config.transitions[0] = {2, 4, 40, 0.0f};
    config.transitionCount = 1;
    config.transitionTable[2][4] = 0;
    std::unique_ptr<TransformGroup> node(makeCharacterNode(8));
    CharacterSet* const set = AnimalLocomotionSystem::findCharacterSet(node.get());
    AnimalAnimationBlender blender;
    blender.init(&config, node.get(), set);
    const std::string text = log.joined();
    EXPECT_NE(text.find("Warning: Animal animation state 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Warning: Animal animation transition 0"), std::string::npos) << text;
    blender.setState(3, 0.0f);
    EXPECT_FALSE(set->hasTrackFlag(0, CharacterSet::TrackEnabled));
    blender.setState(2, 0.0f);
    // The refused entry asked for a blend time of 0; its pair of states gets the default
    // cross-fade instead.
    EXPECT_EQ(blender.setState(4, 0.0f), 1250.0f);
    EXPECT_EQ(blender.getTransitionIndex(), 0xFFu);
}

// Without a character set, commands still run their course. 60 + 60 ms pass the 100 ms of grazing
// and start the standing up, which the next update ends, however short it is.
TEST(AnimalAnimationBlender, InactiveWithoutCharacterSet) {
    AnimalWorld world;
    NullAnimalRaycaster raycaster;
    world.raycaster = &raycaster;
    AnimalState state;
    const AnimalLocomotionConfig config = makeLocomotionConfig();
    TransformGroup node("bare");
    AnimalLocomotionSystem locomotion;
    locomotion.init(&state, &world, &config, &node, 3);
    EXPECT_FALSE(locomotion.getBlender().isActive());
    AnimalLocomotionCommand graze;
    graze.kind = AnimalLocomotionCommand::Graze;
    graze.duration = 100.0f;
    locomotion.startCommand(graze);
    locomotion.update(60.0f, false);
    locomotion.update(60.0f, false);
    EXPECT_TRUE(locomotion.isBusy()); // standing up, for a blend duration of 0
    locomotion.update(1.0f, false);
    EXPECT_FALSE(locomotion.isBusy());
    EXPECT_TRUE(locomotion.hasSucceeded());
}

} // namespace
