#pragma once

// Checks of the engine's state shared by the tests that call the script interface with
// hostile values: bodies whose pose or velocities are no numbers, the newest entities, and
// the entries that differ between two records of named states.

#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "platform/physics/PhysicsActor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

inline bool isFinitePose(const PhysicsActor& actor) {
    Matrix4 pose;
    actor.getGlobalPose(pose);
    const Vector3 velocities[] = {actor.getLinearVelocity(), actor.getAngularVelocity()};
    return std::all_of(pose.m, pose.m + 16, [](f32 v) { return std::isfinite(v); }) &&
           std::all_of(std::begin(velocities), std::end(velocities), [](const Vector3& v) {
               return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
           });
}

// The highest id of the entities alive (ids never repeat).
inline u32 newestEntityId() {
    std::vector<Entity*> entities;
    EntityManager::getInstance().getEntityList(entities);
    u32 newest = 0;
    for (const Entity* entity : entities)
        newest = std::max(newest, entity->getId());
    return newest;
}

// The ids of the entities made after the one of watermark, newest first.
inline std::vector<u32> entitiesNewerThan(u32 watermark) {
    std::vector<Entity*> entities;
    EntityManager::getInstance().getEntityList(entities);
    std::vector<u32> made;
    for (const Entity* entity : entities)
        if (entity->getId() > watermark) made.push_back(entity->getId());
    std::sort(made.rbegin(), made.rend());
    return made;
}

// The entries of before whose state differs in after (or that after lacks), one line each.
inline std::string stateDifferences(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& [name, was] : before) {
        const auto found = after.find(name);
        const std::string now = found != after.end() ? found->second : "gone";
        if (now != was) text += "\n  " + name + ": " + was + " -> " + now;
    }
    return text;
}
