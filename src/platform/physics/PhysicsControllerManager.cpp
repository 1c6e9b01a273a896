/*
 * Checks descriptions, then builds controllers and owns them until release; callers hold borrowed
 * pointers, which stay valid while the list grows because each controller is allocated on its own.
 */
#include "platform/physics/PhysicsControllerManager.h"

#include "base/core/Log.h"

#include <algorithm>
#include <cmath>

namespace {
bool atLeastZero(f32 value) {
    return std::isfinite(value) && value >= 0.0f;
}

// The slope limit need only be finite, as it is merely compared with an up component.
bool buildable(const CapsuleControllerDesc& d) {
    return std::isfinite(d.radius) && d.radius > 0.0f && atLeastZero(d.height) &&
           atLeastZero(d.stepOffset) && atLeastZero(d.skinWidth) && std::isfinite(d.slopeLimit) &&
           std::isfinite(d.position.x) && std::isfinite(d.position.y) &&
           std::isfinite(d.position.z);
}
} // namespace

PhysicsController* PhysicsControllerManager::createController(PhysicsScene& scene,
                                                              const CapsuleControllerDesc& desc) {
    if (!buildable(desc)) {
        Log::getInstance().writeText("Physics: refused a character controller\n");
        return nullptr;
    }
    auto controller = std::make_unique<PhysicsController>(*this, scene, desc);
    // The controller got no actor from the scene; it is destroyed here and never enters the list.
    if (!controller->isValid()) return nullptr;
    controllers.push_back(std::move(controller));
    return controllers.back().get();
}

// Destroys the controller, which releases its actor; a pointer not in the list changes nothing.
void PhysicsControllerManager::releaseController(PhysicsController* controller) {
    std::erase_if(controllers, [controller](const std::unique_ptr<PhysicsController>& c) {
        return c.get() == controller;
    });
}

PhysicsController* PhysicsControllerManager::findController(const PhysicsActor* actor) const {
    for (const std::unique_ptr<PhysicsController>& c : controllers)
        if (c->getActor() == actor) return c.get();
    return nullptr;
}
