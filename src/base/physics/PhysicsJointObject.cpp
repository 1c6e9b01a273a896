/*
 * Builds a D6 joint from the scene nodes around a joint node and keeps its world side in step with
 * that node. Creation has two stages: create hands the object to the context, and createJoint
 * later looks up the bodies and fills the descriptor. If one side is the world, the object listens
 * for node moves, queues itself once with the context, and updateWorldFrame rewrites that side.
 * Release gives the joint back through the context, while detach only drops the pointers.
 */
#include "base/physics/PhysicsJointObject.h"

#include "base/physics/PhysicsRBObject.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/BkShape.h"
#include "base/scene/RawTransformGroup.h"
#include "base/scene/SceneTypes.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/PhysicsD6Joint.h"

#include <cmath>

namespace {
constexpr f32 RadiansPerDegree = 0.0174532924f;

PhysicsActor* actorOf(Node* node) {
    return PhysicsRBObject::findActor(node);
}

// Body A: the parent shape when it is a body, else the first other body among the siblings.
PhysicsActor* findBodyA(RawTransformGroup& node, RawTransformGroup*& bodyNode) {
    Node* const parent = node.getParent();
    bodyNode = nullptr;
    if (parent == nullptr) return nullptr;
    // The parent counts only if it is a shape node that has an actor; otherwise the siblings are
    // searched in child order, so that order decides which of several bodies is taken.
    if (parent->hasClassBits(EntityClassBkShape) && actorOf(parent) != nullptr) {
        bodyNode = RawTransformGroup::asTransformGroup(parent);
        return actorOf(parent);
    }
    for (u32 i = 0; i < parent->getNumChildren(); ++i) {
        Node* const sibling = parent->getChildAt(i);
        if (sibling == &node || actorOf(sibling) == nullptr) continue;
        bodyNode = RawTransformGroup::asTransformGroup(sibling);
        return actorOf(sibling);
    }
    return nullptr;
}

// Body B: the first child that is a body.
PhysicsActor* findBodyB(RawTransformGroup& node, RawTransformGroup*& bodyNode) {
    bodyNode = nullptr;
    for (u32 i = 0; i < node.getNumChildren(); ++i) {
        if (actorOf(node.getChildAt(i)) == nullptr) continue;
        bodyNode = RawTransformGroup::asTransformGroup(node.getChildAt(i));
        return actorOf(bodyNode);
    }
    return nullptr;
}

// A frame's anchor, axis (x column) and normal (y column) on one side of the joint.
void setSide(PhysicsJointDesc& desc, int side, const Matrix4& m) {
    desc.localAnchor[side] = {m[12], m[13], m[14]};
    desc.localAxis[side] = {m[0], m[1], m[2]};
    desc.localNormal[side] = {m[4], m[5], m[6]};
}

// Rotation locks only when both limits are exactly equal, and an axis without limits turns freely.
// Degrees become radians here. Twist keeps separate low and high ends, while each swing takes half
// its range: -30 to 30 degrees gives 60 / 2 = 30 degrees, about 0.524 radians.
void setAngularMotions(const PhysicsJointObject::AxisLimits axes[3], D6JointSettings& s) {
    u32* const motions[3] = {&s.twistMotion, &s.swing1Motion, &s.swing2Motion};
    for (int i = 0; i < 3; ++i) {
        const PhysicsJointObject::AxisLimits& axis = axes[i];
        *motions[i] = !axis.rotationLimitSet                    ? D6MotionFree
                      : axis.minRotation == axis.maxRotation ? D6MotionLocked
                                                             : D6MotionLimited;
    }
    s.twistLimitLow.value = axes[0].minRotation * RadiansPerDegree;
    s.twistLimitHigh.value = axes[0].maxRotation * RadiansPerDegree;
    s.swing1Limit.value = (axes[1].maxRotation - axes[1].minRotation) * RadiansPerDegree * 0.5f;
    s.swing2Limit.value = (axes[2].maxRotation - axes[2].minRotation) * RadiansPerDegree * 0.5f;
    s.twistLimitLow.restitution = s.twistLimitHigh.restitution = 0.5f;
    s.swing1Limit.restitution = s.swing2Limit.restitution = 0.5f;
}

void setLinearMotions(const PhysicsJointObject::AxisLimits axes[3], D6JointSettings& s) {
    bool anyLimited = false;
    f32 radius = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const PhysicsJointObject::AxisLimits& axis = axes[i];
        // Translation limits less than 0.001 apart count as locked, so rounding in the scene data
        // does not leave a tiny free range.
        const bool locked = std::fabs(axis.minTranslation - axis.maxTranslation) < 0.001f;
        s.linearMotion[i] = !axis.translationLimitSet ? D6MotionFree
                            : locked                  ? D6MotionLocked
                                                      : D6MotionLimited;
        if (s.linearMotion[i] != D6MotionLimited) continue;
        anyLimited = true;
        // The limited axes share one limit value, the largest distance from zero among their ends:
        // -0.2 to 0.5 on one axis and -0.3 to 0.3 on another give 0.5.
        radius = std::max({radius, std::fabs(axis.minTranslation), std::fabs(axis.maxTranslation)});
    }
    if (anyLimited) s.linearLimit.value = radius;
    s.linearLimit.restitution = 0.05f;
}

Matrix4 inverseOf(const Matrix4& m) {
    Matrix4 inverse;
    // A matrix that cannot be inverted is replaced by identity, so the joint frame is still built
    // from defined numbers.
    if (!invertAffineMatrix(m, inverse)) setIdentityMatrix4x4(inverse);
    return inverse;
}
} // namespace

PhysicsJointObject::~PhysicsJointObject() {
    release();
}

PhysicsObject* PhysicsJointObject::clone(RawTransformGroup* target) const {
    PhysicsJointObject* const copy = new PhysicsJointObject(target);
    // The copy has no joint yet, so it must not carry the created flag; its context and listener
    // state keep their initial values.
    copy->flags = flags & ~PhysicsObjectCreated;
    copy->changedSettings = changedSettings;
    copy->projectionDistance = projectionDistance;
    copy->projectionAngle = projectionAngle;
    copy->driveForceLimit = driveForceLimit;
    copy->driveSpring = driveSpring;
    copy->driveDamping = driveDamping;
    for (u32 axis = 0; axis < 3; ++axis)
        copy->axes[axis] = axes[axis];
    copy->breakForce = breakForce;
    copy->breakTorque = breakTorque;
    return copy;
}

void PhysicsJointObject::create(ScenegraphPhysicsContext& owner) {
    PhysicsObject::create(owner);
    context = &owner;
    // Building at once could miss a sibling or child whose actor does not exist yet.
    owner.deferJointCreation(this);
}

void PhysicsJointObject::createJoint(ScenegraphPhysicsContext& owner) {
    context = &owner;
    frameUpdateQueued = false;
    RawTransformGroup *nodeA = nullptr, *nodeB = nullptr;
    PhysicsActor* const bodyA = findBodyA(*node, nodeA);
    PhysicsActor* const bodyB = findBodyB(*node, nodeB);
    PhysicsScene* const scene = owner.getScene();
    // An existing joint is kept, so a repeated call does not build a second one.
    if ((bodyA == nullptr && bodyB == nullptr) || scene == nullptr || joint != nullptr) {
        changedSettings = 0;
        return;
    }
    PhysicsD6JointDesc desc;
    desc.name = node->getName();
    desc.userData = new ScenegraphPhysicsContext::TransformGroupUserData(node);
    desc.actors[0] = bodyA;
    desc.actors[1] = bodyB;
    Matrix4 m0 = node->getWorldTransform();
    // Expresses the node's frame in body A's space: with no rotation, A at x = 10 and the node at
    // x = 12 give an anchor at x = 2. Without body A, m0 stays the world transform.
    if (bodyA != nullptr) multiplyAffineMatrices(inverseOf(nodeA->getWorldTransform()), node->getWorldTransform(), m0);
    setSide(desc, 0, m0);
    // Body B is a child of the node, so the inverse of its local transform is the node's frame
    // seen from B: a child at local x = 3 gets its anchor at x = -3.
    setSide(desc, 1, bodyB != nullptr ? inverseOf(nodeB->getLocalTransform()) : node->getWorldTransform());
    setAngularMotions(axes, desc);
    setLinearMotions(axes, desc);
    if ((flags & PhysicsJointProjection) != 0) {
        desc.projectionMode = JointProjectionPointMinDist;
        desc.projectionDistance = projectionDistance;
        desc.projectionAngle = projectionAngle;
    }
    if ((flags & PhysicsJointBreakable) != 0) {
        desc.maxForce = breakForce;
        desc.maxTorque = breakTorque;
    }
    joint = scene->createD6Joint(desc);
    // When creation fails, the user data allocated above still belongs to this function and has to
    // be freed here.
    if (joint == nullptr) delete static_cast<ScenegraphPhysicsContext::PhysicsUserData*>(desc.userData);
    // The scene file's drives name an axis but no target: the target is no turn at all.
    if (joint != nullptr && (flags & (PhysicsJointXAxisDrive | PhysicsJointYAxisDrive | PhysicsJointZAxisDrive)) != 0)
        joint->setDriveOrientation({1.0f, 0.0f, 0.0f, 0.0f});
    if (joint != nullptr) owner.addJointObject(this);
    // Only a joint with a world side needs to follow the node; with two bodies both frames are
    // relative to the bodies. The listening flag prevents a second registration.
    if (joint != nullptr && (bodyA == nullptr || bodyB == nullptr) && !listening) {
        node->addWorldTransformationDirtyListener(this);
        listening = true;
    }
    changedSettings = 0;
}

void PhysicsJointObject::release() {
    flags &= ~PhysicsObjectCreated;
    // The context is null before creation and after a release, so calling this again, as the
    // destructor does, makes no further context calls. The joint goes back through the context
    // before both pointers are cleared.
    if (context != nullptr) {
        context->forgetJointObject(this);
        if (joint != nullptr) context->releaseSceneJoint(joint);
    }
    if (listening) node->removeWorldTransformationDirtyListener(this);
    listening = false;
    joint = nullptr;
    context = nullptr;
    frameUpdateQueued = false;
}

// Makes no call to the context, and clearing the pointers means a later release will not reach for
// it either.
void PhysicsJointObject::detach() {
    if (listening) node->removeWorldTransformationDirtyListener(this);
    listening = false;
    joint = nullptr;
    context = nullptr;
    frameUpdateQueued = false;
}

void PhysicsJointObject::onWorldTransformationDirty(ScenegraphNode*, u32 mode) {
    // Moves marked as coming from physics are ignored. The queued flag folds several moves into
    // one update, which reads the node's transform when it runs and so uses the latest pose.
    if (mode == DirtyModePhysics || context == nullptr || frameUpdateQueued) return;
    frameUpdateQueued = true;
    context->enqueueJointFrameUpdate(this);
}

void PhysicsJointObject::updateWorldFrame() {
    // Cleared before the early return, so that later moves can queue again even if nothing is
    // updated now.
    frameUpdateQueued = false;
    if (joint == nullptr || joint->getState() == JointStateBroken) return;
    PhysicsD6JointDesc desc;
    // Starting from the joint's current descriptor preserves its other settings; only the side
    // without an actor is replaced.
    joint->saveToDesc(desc);
    setSide(desc, desc.actors[0] != nullptr ? 1 : 0, node->getWorldTransform());
    joint->loadFromDesc(desc);
}
