#include "base/physics/ScenegraphPhysicsContext.h"

#include "base/core/Log.h"
#include "base/physics/PhysicsSystem.h"
#include "base/util/Profiler.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"

#include <cmath>
#include <cstdlib>

namespace {
class ProfilerScope {
public:
    explicit ProfilerScope(ProfilerLabelId label) : label(label) {
        Profiler::getInstance().beginLabel(label);
    }
    ~ProfilerScope() { Profiler::getInstance().endLabel(label); }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    ProfilerLabelId label;
};
} // namespace

ScenegraphPhysicsContext::ScenegraphPhysicsContext() {
    // Without a started physics system there is no scene; the context then steps nothing.
    if (createPhysicsScene(scene)) scene->getTiming(fixedTimeStep, maxSubSteps);
}

ScenegraphPhysicsContext::~ScenegraphPhysicsContext() {
    fetchResults();
    if (scene != nullptr) scene->getPhysicsSDK().releaseScene(scene);
}

void ScenegraphPhysicsContext::simulate(f32 ms) {
    if (simulating || !(ms > 0.0f) || !simulationEnabled || scene == nullptr) return;
    if (!std::isfinite(ms)) {
        Log::getInstance().writeText("Physics: refused a non-finite step time\n");
        return;
    }
    f32 t = static_cast<f32>(ms * 0.001f) + stepRemainder;
    const f32 maxT = static_cast<f32>(maxSubSteps) * fixedTimeStep;
    if (t > maxT) t = maxT; // time above the limit is dropped, not carried
    simulatedMs += (t - stepRemainder) * 1000.0f;
    stepRemainder = std::fmod(t, fixedTimeStep);
    // maxSubSteps × step rounded to f32 can land an ulp below whole steps; that rounding
    // error is no time to carry, and keeping it would lose a step at the clamp.
    if (fixedTimeStep - stepRemainder < fixedTimeStep * 1e-4f) stepRemainder = 0.0f;
    scene->simulate(t - stepRemainder);
    simulating = true;
    scene->flushStream();
}

void ScenegraphPhysicsContext::fetchResults() {
    if (!simulating) return;
    u32 errorCode = 0;
    scene->fetchResults(errorCode);
    if (errorCode != 0) {
        Log::getInstance().writeText("Physics: Crash").writeText("\n");
        std::exit(1);
    }
    simulating = false;
    transformsApplied = false;
}

void ScenegraphPhysicsContext::update(f32 frameMs) {
    if (extraTimeMs > 0.0f) {
        const f32 chunk = 2.0f * static_cast<f32>(fixedTimeStep * 1000.0f);
        const u32 chunks = static_cast<u32>(extraTimeMs / chunk);
        for (u32 i = 0; i < chunks; ++i)
            runCycle(chunk * timeScale, false);
        const f32 leftover = extraTimeMs - static_cast<f32>(chunks) * chunk;
        if (leftover >= 1.0f) runCycle(timeScale * leftover, false);
        extraTimeMs = 0.0f;
    }
    runCycle(timeScale * frameMs, true);
}

void ScenegraphPhysicsContext::runCycle(f32 ms, bool frameCycle) {
    {
        ProfilerScope label(ProfilerLabelId::FetchResults);
        if (!overlappedStepping) simulate(ms);
        fetchResults();
    }
    applyCommands(frameCycle);
    if (frameCycle) {
        physicsDtMs = simulatedMs;
        simulatedMs = 0.0f;
    }
    if (overlappedStepping) simulate(ms);
}

void ScenegraphPhysicsContext::applyCommands(bool) {
    // Bodies built from scene nodes, and with them the commands that act on them, join
    // this step as the rigid bodies arrive; the contact-report switches wait for them.
    transformsApplied = true;
    pendingContactReports.clear();
    if (remoteDebuggerConnectRequested) {
        connectRemoteDebugger();
        remoteDebuggerConnectRequested = false;
    }
}
