#pragma once

#include "base/util/Types.h"

#include <vector>

class DebugDraw;
class IContactReport;
class ITriggerReport;
class Node;

// The physics world of the scene graph. The engine manager creates it on first use and
// registers itself for the trigger and contact reports, which the step delivers on the
// main thread. This is the part the shell relies on; the simulation plugs in behind it.
class ScenegraphPhysicsContext {
public:
    // A switch of contact reports for one node, applied at the next step.
    struct ContactReportCommand {
        Node* node;
        u8 enable;
        f32 threshold;
    };

    // The per-frame step; dt in milliseconds. Applies the queued contact-report commands.
    void update(f32 dt);
    // Waits for a running simulation step.
    void fetchResults() {}

    void addTriggerReport(ITriggerReport* report) { triggerReports.push_back(report); }
    void addContactReport(IContactReport* report) { contactReports.push_back(report); }
    const std::vector<ITriggerReport*>& getTriggerReports() const { return triggerReports; }
    const std::vector<IContactReport*>& getContactReports() const { return contactReports; }

    // Run the step beside the rendering of the frame (console "parallelRenderingAndPhysics").
    bool overlappedStepping = false;
    // Connect the visual remote debugger after the next step (F9).
    bool connectRemoteDebugger = false;
    std::vector<ContactReportCommand> pendingContactReports;
    DebugDraw* debugDraw = nullptr; // not owned

private:
    std::vector<ITriggerReport*> triggerReports;
    std::vector<IContactReport*> contactReports;
};
