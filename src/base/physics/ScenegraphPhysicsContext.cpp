#include "base/physics/ScenegraphPhysicsContext.h"

void ScenegraphPhysicsContext::update(f32) {
    pendingContactReports.clear();
}
