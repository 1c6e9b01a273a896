#pragma once

#include "base/util/Types.h"

// An object that wants a call every frame (or at the next frame only) from the
// UpdateableManager. It must be removed from the manager before it is destroyed.
class Updateable {
public:
    virtual ~Updateable() = default;
    virtual void update(f32 dt) = 0;

    // True while the object waits in the one-shot list.
    bool isQueuedOnce() const { return queuedOnce; }

private:
    friend class UpdateableManager;
    bool queuedOnce = false;
};
