#pragma once

#include "base/scene/Geometry.h"

#include <vector>

// A geometry whose bounds move; it tells the shapes that draw it each time it has
// recomputed its bounding volume.
class DynamicGeometry : public Geometry {
public:
    class BoundingVolumeDirtyListener {
    public:
        virtual ~BoundingVolumeDirtyListener() = default;
        virtual void onBoundingVolumeDirty() = 0;
    };

    // The caller adds each listener once.
    void addBoundingVolumeDirtyListener(BoundingVolumeDirtyListener* listener);
    // Removes the first entry equal to listener; an unknown listener changes nothing.
    void removeBoundingVolumeDirtyListener(BoundingVolumeDirtyListener* listener);
    u32 getNumListeners() const { return static_cast<u32>(listeners.size()); }

protected:
    DynamicGeometry(const char* name, bool registerEntity, u32 scriptClassId = 0);
    // Tells every listener, in the order they were added.
    void notifyBoundingVolumeDirty();

private:
    std::vector<BoundingVolumeDirtyListener*> listeners;
};
