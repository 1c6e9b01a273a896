#pragma once

#include "base/util/Types.h"

// The outcome of one step of a behaviour.
enum BTStatus : u32 {
    BTStatusInvalid = 0, // never run
    BTStatusSuccess = 1,
    BTStatusFailure = 2,
    BTStatusRunning = 3,
};

// Called when a behaviour finishes: callback(data, extra). A null callback means none.
struct BTObserver {
    void (*callback)(void* data, u32 extra) = nullptr;
    void* data = nullptr;
    u32 extra = 0;
};

// One node of a behaviour tree, run by a BTScheduler: every run begins with onInitialize,
// steps through update while it answers running, and ends with onTerminate.
class BTBehavior {
public:
    virtual ~BTBehavior() = default;
    virtual BTStatus update() = 0;
    virtual void onInitialize() {}
    virtual void onTerminate(BTStatus) {}

    BTStatus getStatus() const { return status; }
    void setStatus(BTStatus newStatus) { status = newStatus; }
    const BTObserver& getObserver() const { return observer; }
    void setObserver(const BTObserver& newObserver) { observer = newObserver; }

private:
    BTStatus status = BTStatusInvalid;
    BTObserver observer;
};
