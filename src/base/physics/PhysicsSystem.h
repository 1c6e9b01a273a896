#pragma once

#include "base/physics/PhysicsSettings.h"

class PhysicsDebugUserAllocator;
class PhysicsErrorStream;
class PhysicsScene;
class PhysicsSdk;

// The process-wide physics start-up record: the SDK of the physics layer, its message
// stream and its optional counting allocator, and the fixed settings. The engine manager
// starts it before the scene exists and shuts it down after the context is gone.
struct PhysicsSystem {
    PhysicsSdk* sdk = nullptr;
    PhysicsErrorStream* errorStream = nullptr;
    PhysicsSettings settings;
    PhysicsDebugUserAllocator* allocator = nullptr;

    ~PhysicsSystem();
};

PhysicsSystem& getPhysicsSystem();

// False (changing only the thread count) when already started. A failure to start shows
// the error report and ends the process.
bool initPhysicsSystem();
void shutdownPhysicsSystem();
bool isPhysicsSystemRunning();
// False, leaving scene untouched, when the system is not started.
bool createPhysicsScene(PhysicsScene*& scene);
void connectRemoteDebugger();
// n − 1 worker threads for n processors, at least 1 and at most 2.
u32 physicsThreadCountFor(u32 processors);
