/*
 * Turns an actor into a row of counts, one per statistic, and keeps a scene's running totals and
 * peaks from such rows. countsOf builds the row, add and remove apply it, and set overwrites a
 * single total instead.
 */
#include "platform/physics/PhysicsSceneStatistics.h"

#include "platform/physics/PhysicsActor.h"

#include <algorithm>
#include <limits>

namespace {
// Indexed by PhysicsStatisticId, so the order must follow the enum; a missing name would leave a
// null at the end.
const char* const StatisticNames[SceneStatCount] = {
    "TotalActors",          "TotalDynamicActors",     "ActiveDynamicActors",
    "TotalKinematicActors", "TotalJoints",            "DeadJoints",
    "ActivePairs",          "TotalIslands",           "TotalTriMeshShapes",
    "TotalConvexShapes",    "TotalHeightfieldShapes", "TotalWheelShapes",
    "TotalTriggerShapes",
};

// The trigger test comes first so that a trigger mesh isn't also counted as a mesh. Any type
// without a case counts as convex.
PhysicsStatisticId statisticOfShape(const PhysicsActor::Shape& shape) {
    if (shape.isTrigger()) return SceneStatTotalTriggerShapes;
    switch (shape.type) {
    case ShapeTriangleMesh:
        return SceneStatTotalTriMeshShapes;
    case ShapeHeightField:
        return SceneStatTotalHeightfieldShapes;
    default:
        return SceneStatTotalConvexShapes;
    }
}
} // namespace

PhysicsSceneStatistics::PhysicsSceneStatistics() {
    for (u32 i = 0; i < SceneStatCount; ++i)
        stats[i] = {0, 0, StatisticNames[i]};
}

const char* PhysicsSceneStatistics::getName(PhysicsStatisticId id) {
    return id < SceneStatCount ? StatisticNames[id] : "";
}

// Statistics not filled in here stay 0, so adding or removing the row leaves values given through
// set untouched.
PhysicsActorCounts PhysicsSceneStatistics::countsOf(const PhysicsActor& actor) {
    PhysicsActorCounts counts;
    counts.values[SceneStatTotalActors] = 1;
    counts.values[SceneStatTotalDynamicActors] = actor.isDynamic() ? 1 : 0;
    counts.values[SceneStatTotalKinematicActors] = actor.isKinematic() ? 1 : 0;
    for (const PhysicsActor::Shape& shape : actor.getShapes())
        ++counts.values[statisticOfShape(shape)];
    return counts;
}

void PhysicsSceneStatistics::add(const PhysicsActorCounts& counts) {
    for (u32 i = 0; i < SceneStatCount; ++i) {
        stats[i].curValue += counts.values[i];
        stats[i].maxValue = std::max(stats[i].maxValue, stats[i].curValue);
    }
}

// Pass the same counts that were added, or the totals drift. Peaks stay.
void PhysicsSceneStatistics::remove(const PhysicsActorCounts& counts) {
    for (u32 i = 0; i < SceneStatCount; ++i)
        stats[i].curValue -= counts.values[i];
}

void PhysicsSceneStatistics::set(PhysicsStatisticId id, u32 value) {
    PhysicsSceneStatistic& stat = stats[id];
    // Clamped before the cast: 3000000000 is stored as 2147483647, not as a negative number.
    stat.curValue = static_cast<i32>(std::min<u32>(value, std::numeric_limits<i32>::max()));
    stat.maxValue = std::max(stat.maxValue, stat.curValue);
}
