#pragma once

#include "base/scene/PhysicsObject.h"

class DestructionShape;

// The physics side of a breakable shape: created and released by the physics context like
// any other node's object, it has the shape build or drop its pieces.
class DestructionPhysicsObject : public PhysicsObject {
public:
    explicit DestructionPhysicsObject(DestructionShape& owner) : owner(owner) {}
    // Releases the pieces when they exist.
    ~DestructionPhysicsObject() override;

    // A new object, not created, for the target, which must be a breakable shape.
    PhysicsObject* clone(RawTransformGroup* target) const override;
    void create(ScenegraphPhysicsContext& context) override;
    void release() override;

private:
    DestructionShape& owner;
};
