#pragma once

#include "base/util/MathTypes.h"

#include <vector>

class DebugDraw;
class IContactReport;
class ITriggerReport;
class Node;
class PhysicsScene;

// The one physics world of the running game: owns the scene of the physics layer, turns
// variable frame times into whole fixed steps, carries the rest to the next frame, and
// applies what was queued while the scene simulated. The engine manager creates it on
// first use, steps it once per frame and deletes it at shutdown.
class ScenegraphPhysicsContext {
public:
    // A switch of contact reports for one node, applied after the next fetch.
    struct ContactReportCommand {
        Node* node;
        u8 enable;
        f32 threshold;
    };

    ScenegraphPhysicsContext();
    // A running step is finished before anything is released.
    ~ScenegraphPhysicsContext();
    ScenegraphPhysicsContext(const ScenegraphPhysicsContext&) = delete;
    ScenegraphPhysicsContext& operator=(const ScenegraphPhysicsContext&) = delete;

    // The per-frame step; milliseconds of frame time.
    void update(f32 frameMs);
    // Starts a step of ms milliseconds plus the carried remainder, in whole fixed steps.
    void simulate(f32 ms);
    // Waits for a running step and ends it; a failed fetch ends the process.
    void fetchResults();
    // The apply step after every fetch; frameCycle is true only for the frame's own step.
    void applyCommands(bool frameCycle);

    void addTriggerReport(ITriggerReport* report) { triggerReports.push_back(report); }
    void addContactReport(IContactReport* report) { contactReports.push_back(report); }
    const std::vector<ITriggerReport*>& getTriggerReports() const { return triggerReports; }
    const std::vector<IContactReport*>& getContactReports() const { return contactReports; }

    // Script switches.
    void setSimulationEnabled(bool enabled) { simulationEnabled = enabled; }
    void addExtraTime(f32 ms) { extraTimeMs += ms; }
    void setTimeScale(f32 scale) { timeScale = scale; }
    f32 getPhysicsDt() const { return physicsDtMs; }

    PhysicsScene* getScene() const { return scene; }
    bool isSimulating() const { return simulating; }
    f32 getStepRemainder() const { return stepRemainder; }
    f32 getExtraTime() const { return extraTimeMs; }
    f32 getTimeScale() const { return timeScale; }
    bool isSimulationEnabled() const { return simulationEnabled; }

    // Run the step beside the rendering of the frame (console "parallelRenderingAndPhysics").
    bool overlappedStepping = true;
    // Connect the visual remote debugger after the next apply step (F9).
    bool remoteDebuggerConnectRequested = false;
    std::vector<ContactReportCommand> pendingContactReports;
    DebugDraw* debugDraw = nullptr; // not owned

private:
    void runCycle(f32 ms, bool frameCycle);

    PhysicsScene* scene = nullptr;
    bool simulating = false;
    bool simulationEnabled = true;
    f32 timeScale = 1.0f;
    bool transformsApplied = true;
    f32 fixedTimeStep = 0.016666f;
    u32 maxSubSteps = 12;
    f32 extraTimeMs = 0.0f;
    f32 physicsDtMs = 16.666666f;
    f32 simulatedMs = 16.666666f;
    f32 stepRemainder = 0.0f;
    std::vector<ITriggerReport*> triggerReports;
    std::vector<IContactReport*> contactReports;
};
