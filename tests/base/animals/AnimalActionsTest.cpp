/*
 * Drives single behaviour-tree actions by hand on one animal in a minimal world, then checks the
 * trees a whole herd builds, the choice of atlas cells and the reading of locomotion files. The
 * actions work together through shared state: picking a feeding place reserves it in the world and
 * stores its index and target in the animal's state, and a failed walk or the end of grazing gives
 * it back. Actions are called in the order a tree would use: onInitialize, then update, then
 * onTerminate. The file tests write XML into a temporary directory and compare the configuration
 * read from it.
 */
#include "HerdFixtures.h"
#include "base/animals/AnimalActions.h"
#include "base/animals/BTRootSelector.h"
#include "base/animals/BTSequence.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// An animal with a bare node (no animation) in a world of its own.
struct ActionFixture {
    AnimalWorld world;
    NullProximityQuery proximity;
    NullAnimalRaycaster raycaster;
    AnimalEntity entity;
    AnimalLocomotionConfig config = makeLocomotionConfig();
    TransformGroup node{"animal"};

    // World, entity and locomotion keep pointers to the other members, so a fixture must stay
    // where it was built: a copy would still point into the original.
    ActionFixture() {
        world.proximityQuery = &proximity;
        world.raycaster = &raycaster;
        entity.world = &world;
        entity.locomotion.init(&entity.state, &world, &config, &node, 0);
    }
    // Actions made from one fixture share its entity and world, so what one leaves there the next
    // one finds.
    template <class Action>
    Action make() {
        return Action(entity.scheduler, world, entity);
    }
};

TEST(AnimalActions, TimedActionsByDaytime) {
    enum Which { Graze, Chew, Sleep };
    // As milliseconds, 79200000 is 22:00, 18000000 is 05:00 and 43200000 is noon. Both ends count
    // as day for eating, and 80000000 (about 22:13) is night. With eating at night allowed,
    // grazing and chewing are issued at that hour too.
    const struct {
        Which action;
        f32 daytime;
        bool eatAtNight;
        u32 command; // 0: none issued
    } cases[] = {
        {Graze, 80000000.0f, false, 0},
        {Chew, 80000000.0f, false, 0},
        {Sleep, 80000000.0f, false, AnimalLocomotionCommand::Sleep},
        {Graze, 80000000.0f, true, AnimalLocomotionCommand::Graze},
        {Chew, 80000000.0f, true, AnimalLocomotionCommand::Chew},
        {Sleep, 43200000.0f, true, 0},
        {Graze, 79200000.0f, false, AnimalLocomotionCommand::Graze},
        {Chew, 18000000.0f, false, AnimalLocomotionCommand::Chew},
        {Sleep, 17000000.0f, false, AnimalLocomotionCommand::Sleep},
    };
    for (const auto& c : cases) {
        ActionFixture f;
        f.world.daytime = c.daytime;
        f.world.canEatDuringNight = c.eatAtNight;
        AnimalGrazingAction graze = f.make<AnimalGrazingAction>();
        AnimalChewAction chew = f.make<AnimalChewAction>();
        AnimalSleepingAction sleep = f.make<AnimalSleepingAction>();
        // Indexed by the enum above, so the order has to stay Graze, Chew, Sleep.
        BTBehavior* const actions[] = {&graze, &chew, &sleep};
        BTBehavior& action = *actions[c.action];
        action.onInitialize();
        // The command is the visible effect of onInitialize; kind 0 means that the action left the
        // locomotion alone.
        EXPECT_EQ(f.entity.locomotion.getCommand().kind, c.command) << c.action << " " << c.daytime;
        // Nothing issued: the step passes with the outcome of the walk before.
        EXPECT_EQ(action.update(), c.command == 0 ? BTStatusSuccess : BTStatusRunning);
        if (c.command != 0) {
            const auto& command = f.entity.locomotion.getCommand();
            // The command carries a direction but does not ask the animal to turn to it, so it
            // eats or sleeps facing as it stands.
            EXPECT_EQ(command.direction.z, 1.0f);
            EXPECT_FALSE(command.faceDirection);
        }
    }
}

// The fullest free place wins, the first one on a tie, and empty or reserved places are passed
// over. With amounts 9 and 2 and the first place reserved, index 1 is picked although it holds
// less.
TEST(AnimalActions, FeedingPlacePicks) {
    const struct {
        std::vector<f32> amounts;
        std::vector<bool> reserved;
        i32 picked;
    } cases[] = {{{5.0f, 5.0f}, {false, false}, 0},
                 {{5.0f, 6.0f}, {false, false}, 1},
                 {{0.0f, 0.0f}, {false, false}, -1},
                 {{0.0f, 2.0f}, {false, false}, 1},
                 {{9.0f, 2.0f}, {true, false}, 1},
                 {{9.0f}, {true}, -1},
                 {{}, {}, -1}};
    for (const auto& c : cases) {
        ActionFixture f;
        // Place i lies at x = i, so the target's x tells which place was picked.
        for (size_t i = 0; i < c.amounts.size(); ++i)
            f.world.feedingPlaces[f.world.feedingPlaceCount++] = {
                {static_cast<f32>(i), 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f}, c.amounts[i], c.reserved[i]};
        AnimalPickFeedingTargetAction pick = f.make<AnimalPickFeedingTargetAction>();
        EXPECT_EQ(pick.update(), c.picked >= 0 ? BTStatusSuccess : BTStatusFailure);
        // When nothing can be picked the index is -1, the mark for an animal without a place.
        EXPECT_EQ(f.entity.state.feedingPlaceIndex, c.picked);
        if (c.picked < 0) continue;
        EXPECT_TRUE(f.world.feedingPlaces[c.picked].reserved);
        EXPECT_EQ(f.entity.state.target.position.x, static_cast<f32>(c.picked));
        // Unlike the timed actions, this target does ask for a facing: the animal takes over the
        // direction of the place.
        EXPECT_TRUE(f.entity.state.target.faceDirection);
        EXPECT_EQ(f.entity.state.target.direction.z, -1.0f);
    }
}

// A reservation that outlives its animal's visit would block the place for the whole herd, so both
// ways out of a visit are checked.
TEST(AnimalActions, FailedWalkAndEndOfGrazingReleaseThePlace) {
    ActionFixture f;
    f.world.feedingPlaces[f.world.feedingPlaceCount++] = {{1, 0, 1}, {1, 0, 0}, 3.0f, false};
    AnimalPickFeedingTargetAction pick = f.make<AnimalPickFeedingTargetAction>();
    AnimalMoveToTargetAction move = f.make<AnimalMoveToTargetAction>();
    ASSERT_EQ(pick.update(), BTStatusSuccess);
    move.onInitialize(); // no navigation: the walk fails at once
    EXPECT_EQ(move.update(), BTStatusFailure);
    EXPECT_FALSE(f.world.feedingPlaces[0].reserved);
    EXPECT_EQ(f.entity.state.feedingPlaceIndex, -1);

    // This pick can succeed only because the failed walk freed the place: it is the only one, and
    // it still holds 3.
    ASSERT_EQ(pick.update(), BTStatusSuccess);
    AnimalGrazingAction graze = f.make<AnimalGrazingAction>();
    // Called without onInitialize before it, so the release must depend on the stored place alone
    // and not on a started meal.
    graze.onTerminate(BTStatusSuccess);
    EXPECT_FALSE(f.world.feedingPlaces[0].reserved);
}

// The index wraps at the number of cells, or at twice that number with mirroring, where the second
// half repeats the cells flipped. For 2 x 2 with mirroring, 5 lies in the second half: 5 - 4 = 1
// gives column 1, row 0, mirror -1. Index 8 wraps to 0. Without mirroring, 5 wraps at 4 to cell 1.
TEST(AnimalActions, AtlasCells) {
    const struct {
        u32 tileU, tileV;
        bool mirrorV;
        u32 index;
        u32 column, row;
        f32 mirror;
    } cases[] = {{2, 2, true, 5, 1, 0, -1.0f}, {2, 2, false, 5, 1, 0, 1.0f},
                 {2, 2, true, 3, 1, 1, 1.0f},  {2, 2, true, 8, 0, 0, 1.0f},
                 {3, 1, false, 2, 2, 0, 1.0f}, {1, 3, true, 4, 0, 1, -1.0f},
                 // Atlases whose cell count, doubled, passes 32 bits.
                 {65536, 32768, true, 5, 5, 0, 1.0f}, {65536, 65536, true, 24, 24, 0, 1.0f}};
    // For 65536 x 32768 the cell count is 2^31 and its double 2^32, which is 0 in 32 bits; taking
    // a remainder by that would be undefined. The wide atlases therefore need 64-bit arithmetic.
    for (const auto& c : cases) {
        Animal type;
        type.tileU = c.tileU;
        type.tileV = c.tileV;
        type.mirrorV = c.mirrorV;
        AtlasCell cell;
        ASSERT_TRUE(atlasCellOf(type, c.index, cell));
        EXPECT_EQ(cell.column, c.column) << c.index;
        EXPECT_EQ(cell.row, c.row) << c.index;
        EXPECT_EQ(cell.mirror, c.mirror) << c.index;
    }
    Animal empty;
    empty.tileU = 2;
    AtlasCell cell;
    // With no row count set there is no cell to choose, and the function says so by returning
    // false.
    EXPECT_FALSE(atlasCellOf(empty, 5, cell));
}

// The root holds one sequence, whose first child is the wander sequence and whose second, for
// feeding types only, is the feeding sequence. Sleeping adds a fifth step to wandering and changes
// nothing else, so the two options are independent.
TEST(AnimalActions, TreeShapesByFeedingAndSleeping) {
    const struct {
        bool canFeed, canSleep;
        u32 mainChildren, wanderChildren;
    } cases[] = {{false, false, 1, 4}, {true, false, 2, 4}, {false, true, 1, 5}, {true, true, 2, 5}};
    for (const auto& c : cases) {
        HerdFixture f;
        HerdType type;
        type.attributes = std::string("radius=\"0.5\" canFeed=\"") + (c.canFeed ? "true" : "false") +
                          "\" canSleep=\"" + (c.canSleep ? "true" : "false") + "\"";
        auto herd = f.makeReady({type}, {1});
        ASSERT_EQ(herd->getAnimalCount(0), 1u);
        BTRootSelector* const root = herd->getAnimal(0, 0).treeRoot.get();
        ASSERT_EQ(root->getNumChildren(), 1u);
        auto* const main = dynamic_cast<BTSequence*>(root->getChild(0));
        // The cast gives null for a node of another type, and the following lines use the pointer,
        // so the test has to stop here.
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(main->getNumChildren(), c.mainChildren);
        auto* const wander = dynamic_cast<BTSequence*>(main->getChild(0));
        ASSERT_NE(wander, nullptr);
        ASSERT_EQ(wander->getNumChildren(), c.wanderChildren);
        EXPECT_NE(dynamic_cast<AnimalPickRandomTargetAction*>(wander->getChild(0)), nullptr);
        EXPECT_NE(dynamic_cast<AnimalMoveToTargetAction*>(wander->getChild(1)), nullptr);
        EXPECT_NE(dynamic_cast<AnimalGrazingAction*>(wander->getChild(2)), nullptr);
        EXPECT_NE(dynamic_cast<AnimalChewAction*>(wander->getChild(3)), nullptr);
        if (c.canSleep) {
            EXPECT_NE(dynamic_cast<AnimalSleepingAction*>(wander->getChild(4)), nullptr);
        }
        if (!c.canFeed) continue;
        auto* const feeding = dynamic_cast<BTSequence*>(main->getChild(1));
        ASSERT_NE(feeding, nullptr);
        ASSERT_EQ(feeding->getNumChildren(), 3u);
        EXPECT_NE(dynamic_cast<AnimalPickFeedingTargetAction*>(feeding->getChild(0)), nullptr);
        EXPECT_NE(dynamic_cast<AnimalGrazingAction*>(feeding->getChild(2)), nullptr);
    }
}

TEST(AnimalLocomotionFiles, StatesAndTransitions) {
    serveAbsolutePaths();
    TempDir dir;
    TempDir::write(dir.path("locomotion.xml"),
                   "<locomotion><steering><radius>2</radius><maxSpeed>0.04</maxSpeed></steering>"
                   "<animation filename=\"animation.xml\"/></locomotion>");
    TempDir::write(
        dir.path("animation.xml"),
        "<animation><states>"
        "<state type=\"blend\" clip0=\"1\" clip1=\"2\" start=\"5\" speed=\"1.5\"/>"
        "<state clip0=\"3\" clip1=\"4\" speed=\"1\"/>"
        "<state type=\"Blend\" clip0=\"6\" clip1=\"7\"/>"
        "</states><transitions defaultBlendTime=\"400\">"
        "<transition state0=\"0\" state1=\"1\" clip=\"5\" blendTime=\"300\"/>"
        "<transition state0=\"1\" state1=\"2\" blendTime=\"250\"/>"
        "<transition state0=\"12\" state1=\"2\" blendTime=\"250\"/>"
        "<transition state0=\"2\" state1=\"-1\"/>"
        "<transition state0=\"2\" state1=\"0\"/>"
        "</transitions></animation>");
    RecordingLogSink log;
    AnimalLocomotionConfig config;
    // One call reads both files: the first names the animation file, which is found next to it.
    readLocomotionConfig(dir.path("locomotion.xml").c_str(), config);
    EXPECT_EQ(config.steeringRadius, 2.0f);
    EXPECT_EQ(config.maxSpeed, 0.04f);
    EXPECT_EQ(config.maxForce, 0.0f); // absent
    ASSERT_EQ(config.stateCount, 3u);
    // Only the exact type "blend" keeps a second clip. State 1 has no type and state 2 spells it
    // "Blend", so their clip1 values 4 and 7 are dropped to 0. Absent start and speed values
    // become 0 as well.
    const struct {
        i32 clip0, clip1;
        f32 start, speed;
    } states[] = {{1, 2, 5.0f, 1.5f}, {3, 0, 0.0f, 1.0f}, {6, 0, 0.0f, 0.0f}};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(config.states[i].clip0, states[i].clip0) << i;
        EXPECT_EQ(config.states[i].clip1, states[i].clip1) << i;
        EXPECT_EQ(config.states[i].start, states[i].start) << i;
        EXPECT_EQ(config.states[i].speed, states[i].speed) << i;
    }
    EXPECT_EQ(config.defaultBlendTime, 400.0f);
    // Five transitions are given and two dropped: one starts from state 12, the other leads to
    // state -1. The remaining three are stored without gaps.
    ASSERT_EQ(config.transitionCount, 3u);
    EXPECT_EQ(config.transitions[0].clip, 5);
    // A transition with a clip of its own gets no blend time: the 300 in the file is dropped. The
    // next one has no clip, so its clip is -1 and its 250 is kept.
    EXPECT_EQ(config.transitions[0].blendTime, 0.0f);
    EXPECT_EQ(config.transitions[1].clip, -1);
    EXPECT_EQ(config.transitions[1].blendTime, 250.0f);
    EXPECT_EQ(config.transitionTable[0][1], 0);
    EXPECT_EQ(config.transitionTable[1][2], 1);
    // The table holds positions in the stored list. The transition from 2 to 0 is element 4 of the
    // file but entry 2 after the two drops.
    EXPECT_EQ(config.transitionTable[2][0], 2);
    // 0xFF marks a pair of states without a transition.
    EXPECT_EQ(config.transitionTable[2][1], 0xFF);
    // The warnings number transitions as they stand in the file, counted from zero, and not as
    // they are stored.
    EXPECT_NE(log.joined().find("Warning: Animal animation transition 2"), std::string::npos);
    EXPECT_NE(log.joined().find("Warning: Animal animation transition 3"), std::string::npos);
}

// A blend time of infinity made the cross-fade's weights NaN (infinity over infinity).
TEST(AnimalLocomotionFiles, BlendTimesBeyondTheFloatsCountAsNone) {
    serveAbsolutePaths();
    // 1e39 is above the largest 32-bit float, about 3.4e38, so it would become infinity. The other
    // texts cover the negative side and the spelled-out forms.
    for (const char* time : {"1e39", "-1e39", "inf", "nan"}) {
        TempDir dir;
        TempDir::write(dir.path("locomotion.xml"),
                       "<locomotion><animation filename=\"animation.xml\"/></locomotion>");
        TempDir::write(dir.path("animation.xml"),
                       std::string("<animation><transitions defaultBlendTime=\"") + time +
                           "\"><transition state0=\"0\" state1=\"1\" blendTime=\"" + time +
                           "\"/></transitions></animation>");
        AnimalLocomotionConfig config;
        readLocomotionConfig(dir.path("locomotion.xml").c_str(), config);
        // The result is 0 and not the 1250 that stays when there is no animation file. The
        // transition itself is kept.
        EXPECT_EQ(config.defaultBlendTime, 0.0f) << time;
        ASSERT_EQ(config.transitionCount, 1u) << time;
        EXPECT_EQ(config.transitions[0].blendTime, 0.0f) << time;
    }
}

TEST(AnimalLocomotionFiles, MissingFilesKeepWhatWasRead) {
    serveAbsolutePaths();
    TempDir dir;
    TempDir::write(dir.path("locomotion.xml"),
                   "<locomotion><steering><maxForce>0.5</maxForce></steering>"
                   "<animation filename=\"missing.xml\"/></locomotion>");
    AnimalLocomotionConfig config;
    readLocomotionConfig(dir.path("nothing.xml").c_str(), config);
    // The first read finds no file and must leave the configuration at its initial values.
    EXPECT_EQ(config.maxSpeed, 0.03f);
    readLocomotionConfig(dir.path("locomotion.xml").c_str(), config);
    EXPECT_EQ(config.maxForce, 0.5f);
    // Once a file is read, an absent key gives 0 and does not keep the earlier 0.03.
    EXPECT_EQ(config.maxSpeed, 0.0f);
    // The named animation file is missing, so the part it would fill keeps its initial values,
    // while the steering values already read stay.
    EXPECT_EQ(config.stateCount, 0u);
    EXPECT_EQ(config.defaultBlendTime, 1250.0f);
}

} // namespace
