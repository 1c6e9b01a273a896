#pragma once

#include "base/util/MathTypes.h"

class IRaycastReport;

// The physics rays an animal casts to find the ground below it, with the arguments of
// ScenegraphPhysicsContext::raycast.
class IAnimalRaycaster {
public:
    virtual ~IAnimalRaycaster() = default;
    virtual u32 raycast(const Vector3& origin, const Vector3& direction, IRaycastReport* report,
                        f32 maxDistance, bool closestOnly, u32 collisionMask,
                        bool wantFaceNormal) = 0;
};

// Finds nothing: animals keep their own height.
class NullAnimalRaycaster : public IAnimalRaycaster {
public:
    u32 raycast(const Vector3&, const Vector3&, IRaycastReport*, f32, bool, u32, bool) override {
        return 0;
    }
};

// The rays of the engine's physics context.
class PhysicsAnimalRaycaster : public IAnimalRaycaster {
public:
    u32 raycast(const Vector3& origin, const Vector3& direction, IRaycastReport* report,
                f32 maxDistance, bool closestOnly, u32 collisionMask, bool wantFaceNormal) override;
};
