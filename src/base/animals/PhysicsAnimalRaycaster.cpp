/*
 * Forwards an animal's ray to the physics context of the current provider, asked for anew on each
 * call.
 */
#include "base/animals/IAnimalRaycaster.h"

#include "base/physics/IPhysicsContextProvider.h"
#include "base/physics/ScenegraphPhysicsContext.h"

u32 PhysicsAnimalRaycaster::raycast(const Vector3& origin, const Vector3& direction,
                                    IRaycastReport* report, f32 maxDistance, bool closestOnly,
                                    u32 collisionMask, bool wantFaceNormal) {
    ScenegraphPhysicsContext* const context = IPhysicsContextProvider::current().getPhysicsContext();
    // Without a context the result is 0, the same as NullAnimalRaycaster gives.
    if (context == nullptr) return 0;
    return context->raycast(origin, direction, report, maxDistance, closestOnly, collisionMask,
                            wantFaceNormal);
}
