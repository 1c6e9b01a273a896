/*
 * Carries a node's rigid-body settings to its physics actor and the node's moves to the actor's
 * pose. Both go through the context in two steps: a setter or a dirty notification records the
 * change and queues the object, and applyChangedSettings or syncPose later does the work on the
 * actor. attachActor starts this link between node, actor and context, and release or detach ends
 * it. Changes of body type that the live actor cannot take are made by putting a clone in the node
 * and adding the node to physics again.
 */
#include "base/physics/PhysicsRBObject.h"

#include "base/physics/IPhysicsContextProvider.h"
#include "base/physics/PhysicsErrorStream.h"
#include "base/physics/PhysicsMath.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/RawTransformGroup.h"
#include "base/scene/SceneTypes.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"

// A new object is a colliding rigid body without a body type, so getRigidBodyType gives
// RigidBodyNone until a type bit is added.
PhysicsRBObject::PhysicsRBObject(RawTransformGroup* group) : node(group) {
    flags = PhysicsObjectRigidBody | PhysicsObjectCollision;
}

// release must run while node is still set, because it has to take this object off the node's
// listener list.
PhysicsRBObject::~PhysicsRBObject() {
    release();
    node = nullptr;
}

PhysicsObject* PhysicsRBObject::clone(RawTransformGroup* target) const {
    PhysicsRBObject* const copy = new PhysicsRBObject(target);
    // The two dropped bits describe the source's own actor and queue entry. A copy that kept the
    // queued bit would ignore every move of its node, since onWorldTransformationDirty returns
    // early on it.
    copy->flags = flags & ~(PhysicsObjectCreated | PhysicsObjectPoseSyncQueued);
    copy->collisionMask = collisionMask;
    copy->restitution = restitution;
    copy->staticFriction = staticFriction;
    copy->dynamicFriction = dynamicFriction;
    copy->linearDamping = linearDamping;
    copy->angularDamping = angularDamping;
    copy->skinWidth = skinWidth;
    copy->density = density;
    copy->mass = mass;
    // An unset centre stays at the default zero in the copy, and attachActor fills it in from a
    // dynamic actor's shapes.
    if ((flags & PhysicsObjectCenterOfMassSet) != 0) copy->centerOfMass = centerOfMass;
    copy->solverIterationCount = solverIterationCount;
    return copy;
}

// The context is stored even when no actor was made, so that release still reaches it. Without an
// actor the object is not added as a body and does not listen to its node.
void PhysicsRBObject::attachActor(ScenegraphPhysicsContext& owner, PhysicsActor* created) {
    context = &owner;
    actor = created;
    if (actor == nullptr) return;
    owner.addBody(this);
    node->addWorldTransformationDirtyListener(this);
    // For a dynamic body the centre of mass goes one of two ways: a centre that was set is pushed
    // to the actor, otherwise the actor's own is read back so that the field shows the real one.
    if ((flags & PhysicsObjectDynamic) != 0) {
        if ((flags & PhysicsObjectCenterOfMassSet) != 0)
            actor->setCMassOffsetLocalPosition(centerOfMass);
        else
            centerOfMass = actor->getCMassLocalPosition();
    }
    // What was set before the actor existed is already in it (a mass is not).
    changedSettings = 0;
    flags &= ~PhysicsObjectPoseSyncQueued;
}

// The listener goes first, so that no further move can queue this object. The actor and context
// pointers are cleared only after releasePhysicsObject, which can therefore still ask this object
// for its actor.
void PhysicsRBObject::release() {
    PhysicsObject::release();
    if (node != nullptr) node->removeWorldTransformationDirtyListener(this);
    if (context != nullptr) context->releasePhysicsObject(this);
    flags &= ~PhysicsObjectPoseSyncQueued;
    actor = nullptr;
    context = nullptr;
    changedSettings = 0;
}

// Unlike release, this makes no call into the context, which is itself going away; only the
// pointers and the queued bit are dropped.
void PhysicsRBObject::detach() {
    if (node != nullptr) node->removeWorldTransformationDirtyListener(this);
    context = nullptr;
    actor = nullptr;
    flags &= ~PhysicsObjectPoseSyncQueued;
}

// Bits gather until the next apply, so several changes to one setting cost one update with the
// last value. Without an actor nothing is queued, and attachActor clears the bits.
void PhysicsRBObject::markChanged(u32 bits) {
    changedSettings |= bits;
    if (actor != nullptr && context != nullptr) context->markSettingsChanged(this);
}

void PhysicsRBObject::onWorldTransformationDirty(ScenegraphNode*, u32 mode) {
    if (context == nullptr || (flags & PhysicsObjectPoseSyncQueued) != 0) return;
    // The physics step's own write-back moves only kinematic bodies, which follow a parent.
    if (mode == DirtyModePhysics && (flags & PhysicsObjectKinematic) == 0) return;
    // The bit keeps the body in the queue once however often its node moves before syncPose, which
    // reads the transform only then and so gets the latest one.
    flags |= PhysicsObjectPoseSyncQueued;
    context->enqueuePoseSync(this);
}

void PhysicsRBObject::syncPose() {
    if (actor != nullptr && node != nullptr) {
        PhysicsErrorStream* const stream = getPhysicsSystem().errorStream;
        // The node's name is lent to the error stream for the calls below, and taken back at the
        // end so that later messages are not put down to this node.
        if (stream != nullptr) stream->objectName = node->getName();
        const Matrix4& world = node->getWorldTransform();
        if (actor->isKinematic()) {
            actor->moveGlobalPose(world);
        } else {
            // A dynamic body is placed anew at rest; with its old velocities it would fly on from
            // the new place.
            if (actor->isDynamic()) {
                actor->setLinearVelocity({0.0f, 0.0f, 0.0f});
                actor->setAngularVelocity({0.0f, 0.0f, 0.0f});
            }
            // The world matrix may hold scale, which a rigid pose cannot, so it is orthonormalized
            // first.
            actor->setGlobalPose(orthonormalized(world));
        }
        if (stream != nullptr) stream->objectName = nullptr;
    }
    flags &= ~PhysicsObjectPoseSyncQueued;
}

void PhysicsRBObject::applyChangedSettings() {
    const u32 changed = changedSettings;
    if (changed == 0) return;
    // The bits are taken and cleared up front, so they are used up even when there is no actor to
    // receive them.
    changedSettings = 0;
    if (actor == nullptr) return;
    // When several type bits are set, static wins over dynamic and dynamic over kinematic, the
    // order getRigidBodyType uses. Dynamic and kinematic together, for example, leave only
    // dynamic.
    if ((changed & PhysicsObjectBodyTypes) != 0) {
        if ((flags & PhysicsObjectStatic) != 0)
            flags &= ~(PhysicsObjectDynamic | PhysicsObjectKinematic);
        else if ((flags & PhysicsObjectDynamic) != 0)
            flags &= ~PhysicsObjectKinematic;
    }
    if ((changed & PhysicsObjectCollision) != 0)
        actor->setCollisionDisabled((flags & PhysicsObjectCollision) == 0);
    if (actor->isDynamic()) applyBodySettings(changed);
    applyShapeSettings(changed);
}

void PhysicsRBObject::applyBodySettings(u32 changed) {
    if ((changed & (PhysicsObjectDynamic | PhysicsObjectKinematic)) != 0) {
        if ((flags & PhysicsObjectDynamic) != 0)
            actor->setKinematic(false);
        else if ((flags & PhysicsObjectKinematic) != 0)
            actor->setKinematic(true);
    }
    if ((changed & PhysicsRBChangeDamping) != 0) {
        actor->setLinearDamping(linearDamping);
        actor->setAngularDamping(angularDamping);
    }
    if ((changed & PhysicsRBChangeSolverIterationCount) != 0)
        actor->setSolverIterationCount(solverIterationCount);
    // Mass comes before the centre of mass because setting it moves the centre. With both bits
    // changed, the inner call is skipped and the last step sets the centre once.
    if ((changed & PhysicsRBChangeMass) != 0) {
        actor->updateMassFromShapes(0.0f, mass);
        // The new mass puts the centre back where the shapes have it.
        if ((flags & PhysicsObjectCenterOfMassSet) != 0 &&
            (changed & PhysicsRBChangeCenterOfMass) == 0)
            actor->setCMassOffsetLocalPosition(centerOfMass);
    }
    if ((changed & PhysicsRBChangeCenterOfMass) != 0)
        actor->setCMassOffsetLocalPosition(centerOfMass);
}

// Needs a context as well as an actor; attachActor sets the two together, and release and detach
// clear both.
void PhysicsRBObject::applyShapeSettings(u32 changed) {
    PhysicsScene* const scene = context->getScene();
    const auto& shapes = actor->getShapes();
    for (u32 i = 0; i < shapes.size(); ++i) {
        // Each shape has the material made for this object.
        PhysicsMaterialDesc material;
        // The material is read, altered and written back, so a change of restitution alone leaves
        // the friction values as they were.
        if ((changed & (PhysicsRBChangeRestitution | PhysicsRBChangeFriction)) != 0 &&
            scene->getMaterial(shapes[i].materialIndex, material)) {
            if ((changed & PhysicsRBChangeRestitution) != 0) material.restitution = restitution;
            if ((changed & PhysicsRBChangeFriction) != 0) {
                material.staticFriction = staticFriction;
                material.dynamicFriction = dynamicFriction;
            }
            scene->setMaterial(shapes[i].materialIndex, material);
        }
        if ((changed & PhysicsRBChangeSkinWidth) != 0) actor->setShapeSkinWidth(i, skinWidth);
        // The old trigger bits are cleared before the new ones go in. Otherwise a shape that drops
        // the trigger mode, going from 7 to 3, would keep reporting bodies that stay inside.
        if ((changed & (PhysicsObjectTrigger | PhysicsObjectTriggerMode)) != 0)
            actor->setShapeFlags(i, (shapes[i].flags & ~ShapeTriggerEnable) | triggerShapeFlags(flags));
        if ((changed & PhysicsRBChangeCollisionMask) != 0)
            actor->setShapeGroupMask(i, collisionMask);
    }
}

Vector3 PhysicsRBObject::getLinearVelocity() const {
    return actor != nullptr ? actor->getLinearVelocity() : Vector3{0.0f, 0.0f, 0.0f};
}

Vector3 PhysicsRBObject::getAngularVelocity() const {
    return actor != nullptr ? actor->getAngularVelocity() : Vector3{0.0f, 0.0f, 0.0f};
}

RigidBodyType PhysicsRBObject::getRigidBodyType(const PhysicsObject& object) {
    if ((object.flags & PhysicsObjectRigidBody) == 0) return RigidBodyNone;
    if ((object.flags & PhysicsObjectStatic) != 0) return RigidBodyStatic;
    if ((object.flags & PhysicsObjectDynamic) != 0) return RigidBodyDynamic;
    if ((object.flags & PhysicsObjectKinematic) != 0) return RigidBodyKinematic;
    return RigidBodyNone;
}

PhysicsActor* PhysicsRBObject::findActor(Node* node) {
    RawTransformGroup* const group =
        node != nullptr ? RawTransformGroup::asTransformGroup(node) : nullptr;
    auto* const body =
        group != nullptr ? dynamic_cast<PhysicsRBObject*>(group->getPhysicsObject()) : nullptr;
    return body != nullptr ? body->getActor() : nullptr;
}

// The result is the mass the actor has now, not the one last asked for. If the actor weighs 1,
// setMass(5) returns 1, and so does setMass(8) made before the next apply.
f32 PhysicsRBObject::setMass(RawTransformGroup* node, f32 mass) {
    auto* const body = dynamic_cast<PhysicsRBObject*>(node->getPhysicsObject());
    if (body == nullptr || (body->flags & PhysicsObjectStatic) != 0) return 0.0f;
    const f32 previous = body->actor != nullptr ? body->actor->getMass() : 0.0f;
    body->mass = mass;
    body->markChanged(PhysicsRBChangeMass);
    return previous;
}

namespace {
u32 typeBit(RigidBodyType type) {
    // The table follows the order of RigidBodyType and is indexed without a check, so type must be
    // one of its four values.
    static constexpr u32 bits[] = {0, PhysicsObjectStatic, PhysicsObjectDynamic,
                                   PhysicsObjectKinematic};
    return bits[type];
}
} // namespace

RigidBodyType PhysicsRBObject::setNodeRigidBodyType(RawTransformGroup* node, RigidBodyType type) {
    PhysicsObject* const old = node->getPhysicsObject();
    auto* const body = dynamic_cast<PhysicsRBObject*>(old);
    if (body == nullptr || (old->flags & PhysicsObjectRigidBody) == 0) {
        if (type == RigidBodyNone) return RigidBodyNone;
        auto* const created = new PhysicsRBObject(node);
        // The old object's other flags are carried over, but its type is replaced, and the created
        // bit would claim an actor that the new object does not have yet.
        created->flags |= (old->flags & ~PhysicsObjectBodyTypes & ~PhysicsObjectCreated) |
                          typeBit(type);
        created->changedSettings |= PhysicsObjectBodyTypes;
        rebuild(node, created, nullptr);
        return RigidBodyNone;
    }
    const RigidBodyType previous = getRigidBodyType(*body);
    if (type == RigidBodyNone) {
        PhysicsObject* const copy = body->clone(node);
        // The copy keeps the rigid-body bit and its settings but is not added to physics. A later
        // call with a real type finds it here, sees RigidBodyNone as the previous type and builds
        // an actor.
        copy->flags &= ~PhysicsObjectBodyTypes;
        copy->changedSettings |= PhysicsObjectBodyTypes;
        node->setPhysicsObject(copy);
        return previous;
    }
    // The new type is written before cloning, so the clone below carries it too.
    body->flags = (body->flags & ~PhysicsObjectBodyTypes) | typeBit(type);
    // Dynamic and kinematic differ only by a switch on the same actor, so going between them just
    // marks the change. Coming from none or static, or going to static, needs a new actor.
    const bool needsActor = previous == RigidBodyNone || previous == RigidBodyStatic ||
                            type == RigidBodyStatic;
    if (!needsActor) {
        body->markChanged(PhysicsObjectBodyTypes);
        return previous;
    }
    PhysicsObject* const copy = body->clone(node);
    copy->changedSettings |= PhysicsObjectBodyTypes;
    rebuild(node, copy, body->context);
    return previous;
}

// The node stays in the world of its old actor; one without goes to the engine's.
void PhysicsRBObject::rebuild(RawTransformGroup* node, PhysicsObject* replacement,
                              ScenegraphPhysicsContext* world) {
    if (world == nullptr) world = IPhysicsContextProvider::current().getPhysicsContext();
    // addToPhysics is given only the node, so the replacement has to be in place before the call.
    node->setPhysicsObject(replacement);
    world->addToPhysics(node);
}
