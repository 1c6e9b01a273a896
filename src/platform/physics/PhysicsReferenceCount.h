#pragma once

#include "base/util/MathTypes.h"

// The count of shapes that use a mesh or height field; the SDK releases it only at 0.
class PhysicsReferenceCount {
public:
    u32 getReferenceCount() const { return references; }
    void addReference() { ++references; }
    void removeReference() {
        if (references > 0) --references;
    }

private:
    u32 references = 0;
};
