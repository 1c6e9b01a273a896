/*
 * Pins the values that animal records hold when fresh or reset, and the hours that count as day.
 */
#include "base/animals/Animal.h"
#include "base/animals/AnimalState.h"
#include "base/animals/AnimalWorld.h"

#include <gtest/gtest.h>

namespace {

TEST(AnimalRecords, FreshValues) {
    AnimalState state;
    // Fields of different kinds are dirtied first, one of them inside the neighbour array, so that
    // reset has to restore nested records too.
    state.position = {3.0f, 4.0f, 5.0f};
    state.neighbours[2].gap = 1.0f;
    state.feedingPlaceIndex = 7;
    state.reset();
    EXPECT_EQ(state.heading.x, 1.0f);
    EXPECT_EQ(state.position.x, 0.0f);
    EXPECT_EQ(state.target.direction.x, 1.0f);
    EXPECT_FALSE(state.target.faceDirection);
    EXPECT_EQ(state.feedingPlaceIndex, -1);
    EXPECT_EQ(state.slowingDistance, 0.2f);
    EXPECT_EQ(state.radius, 1.0f);
    // The largest float stands for a neighbour infinitely far off; a gap of 0 would mean one that
    // touches.
    EXPECT_EQ(state.neighbours[2].gap, FLT_MAX);

    const Animal type;
    EXPECT_EQ(type.proxyIndex, -1);
    EXPECT_EQ(type.moverIndex, -1);
    EXPECT_EQ(type.locomotion.defaultBlendTime, 1250.0f);
    EXPECT_EQ(type.locomotion.maxSpeed, 0.03f);
    EXPECT_EQ(type.locomotion.maxForce, 0.01f);
    EXPECT_EQ(type.locomotion.steeringRadius, 1.15f);
    // Entries are indices, so a table filled with zeros would point each pair of states at
    // transition 0.
    for (const auto& row : type.locomotion.transitionTable)
        for (const u8 entry : row) EXPECT_EQ(entry, AnimalLocomotionConfig::NoTransition);

    const AnimalWorld world;
    // Noon in milliseconds: 12 x 3600000.
    EXPECT_EQ(world.daytime, 43200000.0f);
    EXPECT_TRUE(world.canEatDuringNight);
    const f32 timings[] = {world.sleepTimeMin, world.sleepTimeMax, world.chewTimeMin,
                           world.chewTimeMax,  world.eatTimeMin,   world.eatTimeMax};
    const f32 expected[] = {15000.0f, 25000.0f, 7000.0f, 15000.0f, 7000.0f, 15000.0f};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(timings[i], expected[i]) << i;
}

// 5 h are 18000000 ms and 22 h are 79200000 ms. Floats are 2 apart at the first and 8 apart at the
// second, so 17999998 and 79200008 are the nearest values outside the day.
TEST(AnimalRecords, DayRunsFromFiveToTwentyTwoInclusive) {
    AnimalWorld world;
    const struct {
        f32 daytime;
        bool day;
    } cases[] = {{17999998.0f, false}, {18000000.0f, true}, {79200000.0f, true},
                 {79200008.0f, false}, {80000000.0f, false}, {0.0f, false}};
    for (const auto& c : cases) {
        world.daytime = c.daytime;
        EXPECT_EQ(world.isDay(), c.day) << c.daytime;
    }
}

} // namespace
