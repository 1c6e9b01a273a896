/*
 * Keeps the listeners of a geometry's bounds and calls them in turn; the list does not own them,
 * so a listener has to be removed before it is destroyed.
 */
#include "base/scene/DynamicGeometry.h"

#include <algorithm>

DynamicGeometry::DynamicGeometry(const char* name, bool registerEntity, u32 scriptClassId)
    : Geometry(name, registerEntity, scriptClassId) {
    flags |= GeometryDynamic;
}

void DynamicGeometry::addBoundingVolumeDirtyListener(BoundingVolumeDirtyListener* listener) {
    listeners.push_back(listener);
}

void DynamicGeometry::removeBoundingVolumeDirtyListener(BoundingVolumeDirtyListener* listener) {
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) listeners.erase(found);
}

void DynamicGeometry::notifyBoundingVolumeDirty() {
    // Iterates the live vector, so a callback must not add or remove listeners.
    for (BoundingVolumeDirtyListener* listener : listeners)
        listener->onBoundingVolumeDirty();
}
