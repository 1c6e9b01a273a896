/*
 * Starts and stops the physics SDK once per process and creates scenes from its settings. One
 * PhysicsSystem instance holds the shared state, and its non-null sdk pointer is what marks the
 * system as running. initPhysicsSystem must succeed before createPhysicsScene can fill a scene;
 * until then, and again after shutdownPhysicsSystem, that call returns false. Shutting down resets
 * the pointers, so it can be repeated or followed by a new start.
 */
#include "base/physics/PhysicsSystem.h"

#include "base/core/Log.h"
#include "base/core/MessageBoxes.h"
#include "base/physics/PhysicsDebugUserAllocator.h"
#include "base/physics/PhysicsErrorStream.h"
#include "platform/physics/PhysicsSdk.h"

#include <cstdlib>
#include <string>
#include <thread>

// The single instance is destroyed at process exit, so an SDK still running then is released here;
// after an explicit shutdown this does nothing.
PhysicsSystem::~PhysicsSystem() {
    shutdownPhysicsSystem();
}

PhysicsSystem& getPhysicsSystem() {
    static PhysicsSystem system;
    return system;
}

// hardware_concurrency reports 0 when the count is unknown, which gives 1 here; 2 processors also
// give 1, while 3 or 16 give 2.
u32 physicsThreadCountFor(u32 processors) {
    return processors >= 3 ? 2 : 1;
}

namespace {
void writeStartupLines(u32 threadCount) {
    u32 major, minor, patch;
    PhysicsSdk::getVersion(major, minor, patch);
    const std::string version =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    Log::getInstance()
        .writeText("Physics System\n")
        .writeText("  Driver: ")
        .writeText(PhysicsSdk::getDriverName())
        .writeText("\n  Version: ")
        .writeText(version.c_str())
        .writeText("\n  Thread(s): ")
        .writeText(std::to_string(threadCount).c_str())
        .writeText("\n");
}
} // namespace

bool initPhysicsSystem() {
    PhysicsSystem& system = getPhysicsSystem();
    system.settings.threadCount = physicsThreadCountFor(std::thread::hardware_concurrency());
    if (system.sdk != nullptr) return false;
    system.errorStream =
        new PhysicsErrorStream(system.settings.reportInfo, system.settings.reportWarnings);
    if (system.settings.useDebugAllocator) system.allocator = new PhysicsDebugUserAllocator;
    // The SDK receives both pointers, so they are created before it. The allocator stays null
    // unless the settings ask for the counting one.
    system.sdk = PhysicsSdk::create(system.errorStream, system.allocator);
    if (system.sdk == nullptr) {
        showErrorMessage("Error",
                         "PhysX Error. Re-installing the application may fix this problem.\n");
        std::exit(1);
    }
    system.sdk->setParameter(PhysicsParameterSkinWidth, system.settings.skinWidth);
    system.sdk->setParameter(PhysicsParameterVisualizeCollisionShapes, 1.0f);
    system.sdk->setParameter(PhysicsParameterVisualizeJointLocalAxes, 1.0f);
    system.sdk->setParameter(PhysicsParameterVisualizeJointLimits, 1.0f);
    writeStartupLines(system.settings.threadCount);
    return true;
}

void shutdownPhysicsSystem() {
    PhysicsSystem& system = getPhysicsSystem();
    if (system.sdk == nullptr) return;
    // The SDK goes first because it was given the message stream and the allocator; deleting
    // either before the release would leave it with a dangling pointer.
    system.sdk->release();
    system.sdk = nullptr;
    delete system.errorStream;
    system.errorStream = nullptr;
    delete system.allocator;
    system.allocator = nullptr;
}

bool isPhysicsSystemRunning() {
    return getPhysicsSystem().sdk != nullptr;
}

bool createPhysicsScene(PhysicsScene*& scene) {
    const PhysicsSystem& system = getPhysicsSystem();
    if (system.sdk == nullptr) return false;
    PhysicsSceneDesc desc;
    desc.gravity = system.settings.gravity;
    desc.boundsMin = system.settings.worldBoundsMin;
    desc.boundsMax = system.settings.worldBoundsMax;
    desc.fixedTimeStep = system.settings.fixedTimeStep;
    desc.maxSubSteps = system.settings.maxSubSteps;
    scene = system.sdk->createScene(desc);
    return true;
}

void connectRemoteDebugger() {
    const PhysicsSystem& system = getPhysicsSystem();
    if (!system.settings.remoteDebuggerEnabled || system.sdk == nullptr) return;
    // No visual remote debugger exists for this physics layer: the attempt always fails.
    Log::getInstance()
        .writeText("  Physics Visual Remote Debugger (VRD): connection failed (")
        .writeText(system.settings.remoteDebuggerHost.c_str())
        .writeText(":")
        .writeText(std::to_string(system.settings.remoteDebuggerPort).c_str())
        .writeText(")\n");
}
