#pragma once

#include "base/util/MathTypes.h"

#include <string>

// The fixed settings of the physics world; only threadCount changes, at start-up.
struct PhysicsSettings {
    f32 skinWidth = 0.01f;
    std::string remoteDebuggerHost = "localhost";
    u32 remoteDebuggerPort = 5425;
    Vector3 gravity = {0.0f, -9.81f, 0.0f};
    Vector3 worldBoundsMin = {-3000.0f, -50.0f, -3000.0f};
    Vector3 worldBoundsMax = {3000.0f, 3000.0f, 3000.0f};
    u32 threadCount = 1;
    f32 fixedTimeStep = 0.016666f; // not 1/60
    u32 maxSubSteps = 12;
    bool remoteDebuggerEnabled = false;
    bool multithreaded = true;
    bool reportInfo = true;
    bool reportWarnings = true;
    bool useDebugAllocator = false;
};
