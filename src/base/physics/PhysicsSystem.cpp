#include "base/physics/PhysicsSystem.h"

namespace {
bool running = false;
}

bool initPhysicsSystem() {
    running = true;
    return true;
}

void shutdownPhysicsSystem() {
    running = false;
}

bool isPhysicsSystemRunning() {
    return running;
}
