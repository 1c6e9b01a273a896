#include "base/physics/PhysicsStats.h"

void PhysicsStats::updateText(RenderState*) {
    refreshRequested = true;
}
