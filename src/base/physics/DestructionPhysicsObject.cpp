/*
 * Passes create and release on to the owning shape and keeps the created flag in step, so the
 * destructor releases pieces only if they were created and not yet released.
 */
#include "base/physics/DestructionPhysicsObject.h"

#include "base/physics/DestructionShape.h"
#include "base/scene/SceneTypes.h"

DestructionPhysicsObject::~DestructionPhysicsObject() {
    if (!isCreated()) return;
    flags &= ~PhysicsObjectCreated;
    owner.releasePieces();
}

PhysicsObject* DestructionPhysicsObject::clone(RawTransformGroup* target) const {
    // The cast below is valid only with this class bit; a null or other target goes to the base
    // class.
    if (target == nullptr || !target->hasClassBits(EntityClassDestructionShape))
        return PhysicsObject::clone(target);
    return new DestructionPhysicsObject(static_cast<DestructionShape&>(*target));
}

void DestructionPhysicsObject::create(ScenegraphPhysicsContext& context) {
    flags |= PhysicsObjectCreated;
    owner.createPieces(context);
}

void DestructionPhysicsObject::release() {
    flags &= ~PhysicsObjectCreated;
    owner.releasePieces();
}
