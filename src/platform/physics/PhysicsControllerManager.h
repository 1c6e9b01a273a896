#pragma once

#include "platform/physics/PhysicsController.h"

#include <memory>
#include <vector>

// Owns the character controllers of the scenes; a controller meeting another in a move
// reports it through this list.
class PhysicsControllerManager {
public:
    // Null (with a "Physics: " line) for a description it cannot build: a radius, height,
    // step offset or skin width that is not finite and positive (0 allowed for the step
    // offset, height and skin), or a position that is not finite.
    PhysicsController* createController(PhysicsScene& scene, const CapsuleControllerDesc& desc);
    void releaseController(PhysicsController* controller);
    u32 getNbControllers() const { return static_cast<u32>(controllers.size()); }
    // The controller whose kinematic actor this is, or null.
    PhysicsController* findController(const PhysicsActor* actor) const;

private:
    std::vector<std::unique_ptr<PhysicsController>> controllers;
};
