#pragma once

#include "base/util/Types.h"

#include <array>

class PhysicsActor;

// The statistics a scene reports, in the order of getStats2.
enum PhysicsStatisticId : u32 {
    SceneStatTotalActors,
    SceneStatTotalDynamicActors, // kinematic actors included
    SceneStatActiveDynamicActors,
    SceneStatTotalKinematicActors,
    SceneStatTotalJoints,
    SceneStatDeadJoints,
    SceneStatActivePairs,
    SceneStatTotalIslands,
    SceneStatTotalTriMeshShapes,
    SceneStatTotalConvexShapes,
    SceneStatTotalHeightfieldShapes,
    SceneStatTotalWheelShapes,
    SceneStatTotalTriggerShapes,
    SceneStatCount,
};

struct PhysicsSceneStatistic {
    i32 curValue;
    i32 maxValue;
    const char* name;
};

struct PhysicsSceneStats2 {
    u32 numStats;
    const PhysicsSceneStatistic* stats;
};

// What one actor adds to the scene's counts while it is in the world. A trigger shape
// counts as a trigger shape only, whatever its geometry.
struct PhysicsActorCounts {
    std::array<i32, SceneStatCount> values{};
};

// The current and highest values of a scene's statistics. Actors count themselves in and
// out as they enter and leave the world (a kind or trigger change leaves and enters again);
// the scene sets the values it counts itself. The highest values are kept from the scene's
// start: counted values raise them as they change, set values when they are set.
class PhysicsSceneStatistics {
public:
    PhysicsSceneStatistics();

    static PhysicsActorCounts countsOf(const PhysicsActor& actor);
    void add(const PhysicsActorCounts& counts);
    void remove(const PhysicsActorCounts& counts);
    void set(PhysicsStatisticId id, u32 value);
    i32 get(PhysicsStatisticId id) const { return stats[id].curValue; }
    i32 getMax(PhysicsStatisticId id) const { return stats[id].maxValue; }
    const PhysicsSceneStats2& getStats2() const { return table; }

    static const char* getName(PhysicsStatisticId id);

private:
    std::array<PhysicsSceneStatistic, SceneStatCount> stats;
    PhysicsSceneStats2 table{SceneStatCount, stats.data()};
};
