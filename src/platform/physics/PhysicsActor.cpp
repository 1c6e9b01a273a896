#include "platform/physics/PhysicsActor.h"

#include "base/core/Log.h"
#include "platform/physics/ConvexMassProperties.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsWorld.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btDefaultMotionState.h>

#include <cmath>

namespace {
btTransform toTransform(const Matrix4& m) {
    const btMatrix3x3 basis(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]);
    return btTransform(basis, btVector3(m[12], m[13], m[14]));
}

Matrix4 toMatrix(const btTransform& t) {
    const btMatrix3x3& b = t.getBasis();
    const btVector3& o = t.getOrigin();
    return {{b[0][0], b[1][0], b[2][0], 0.0f, b[0][1], b[1][1], b[2][1], 0.0f, b[0][2], b[1][2],
             b[2][2], 0.0f, o.x(), o.y(), o.z(), 1.0f}};
}

btVector3 toBt(const Vector3& v) {
    return btVector3(v.x, v.y, v.z);
}

Vector3 fromBt(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}

bool isFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isFinite(const Matrix4& m) {
    for (f32 value : m.m)
        if (!std::isfinite(value)) return false;
    return true;
}

// Bullet damps by v·(1 − d)^t; the actor's coefficient means v·e^(−d·t).
btScalar toBulletDamping(f32 damping) {
    return 1.0f - std::exp(-damping);
}

bool refuseNonFinite(bool finite, const char* what, const std::string& name) {
    if (finite) return false;
    Log::getInstance()
        .writeText("Physics: refused a non-finite ")
        .writeText(what)
        .writeText(" for actor '")
        .writeText(name.c_str())
        .writeText("'\n");
    return true;
}
} // namespace

PhysicsActor::PhysicsActor(PhysicsScene& scene, const PhysicsActorDesc& desc)
    : userData(desc.userData), scene(scene), kind(desc.kind), linearDamping(desc.linearDamping),
      angularDamping(desc.angularDamping), solverIterationCount(desc.solverIterationCount),
      name(desc.name) {
    if (refuseNonFinite(isFinite(desc.globalPose), "pose", name)) return;
    std::vector<f64> masses;
    for (const ConvexShapeDesc& shapeDesc : desc.shapes) {
        ConvexHullMesh exact;
        if (!computeConvexHull(shapeDesc.points, exact)) continue;
        const ConvexMassProperties properties = computeMassProperties(exact);
        Shape shape{std::make_unique<btConvexHullShape>(),
                    shapeDesc.localPose,
                    shapeDesc.materialIndex,
                    shapeDesc.groupMask,
                    shapeDesc.flags,
                    shapeDesc.userData,
                    properties.volume,
                    0.0,
                    {},
                    {}};
        for (const Vector3& v : exact.vertices)
            shape.hull->addPoint(toBt(v), false);
        shape.hull->recalcLocalAabb();
        shape.hull->setMargin(shapeDesc.skinWidth);
        // Mass properties move into the actor frame: the centre by the local pose, the
        // tensor rotated as R·I·Rᵀ.
        const btTransform local = toTransform(shapeDesc.localPose);
        const btMatrix3x3& r = local.getBasis();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                f64 sum = 0.0;
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        sum += r[i][k] * properties.inertia[k][l] * r[j][l];
                shape.inertia[i][j] = sum / properties.volume; // per unit mass
            }
        shape.centerOfMass = fromBt(local * toBt(properties.centerOfMass));
        shape.mass = shapeDesc.mass > 0.0f ? shapeDesc.mass : shapeDesc.density * properties.volume;
        masses.push_back(shape.mass);
        shapes.push_back(std::move(shape));
    }
    if (shapes.empty()) return;
    massFrame.setIdentity();
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, nullptr);
    body = std::make_unique<btRigidBody>(info);
    body->setUserPointer(this);
    body->setWorldTransform(toTransform(desc.globalPose));
    applyMass(masses);
    body->setDamping(toBulletDamping(linearDamping), toBulletDamping(angularDamping));
    body->setSleepingThresholds(0.15f, 0.14f);
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_HAS_FRICTION_ANCHOR);
    if (kind == ActorKinematic) setKinematicState(true);
}

PhysicsActor::~PhysicsActor() = default;

void PhysicsActor::applyMass(const std::vector<f64>& masses) {
    f64 total = 0.0, center[3] = {};
    for (size_t i = 0; i < shapes.size(); ++i) {
        shapes[i].mass = masses[i];
        total += masses[i];
        center[0] += masses[i] * shapes[i].centerOfMass.x;
        center[1] += masses[i] * shapes[i].centerOfMass.y;
        center[2] += masses[i] * shapes[i].centerOfMass.z;
    }
    const btTransform actorPose = body->getWorldTransform() * massFrame.inverse();
    btVector3 principal(0.0f, 0.0f, 0.0f);
    btMatrix3x3 axes = btMatrix3x3::getIdentity();
    if (total > 0.0) {
        for (f64& c : center)
            c /= total;
        // Parallel axis theorem: each shape's tensor moves to the common centre.
        btMatrix3x3 tensor;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                f64 sum = 0.0;
                for (const Shape& shape : shapes) {
                    const f64 d[3] = {shape.centerOfMass.x - center[0],
                                      shape.centerOfMass.y - center[1],
                                      shape.centerOfMass.z - center[2]};
                    const f64 d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    sum += shape.mass * (shape.inertia[i][j] + (i == j ? d2 : 0.0) - d[i] * d[j]);
                }
                tensor[i][j] = static_cast<btScalar>(sum);
            }
        tensor.diagonalize(axes, 1e-7f, 32);
        principal = btVector3(tensor[0][0], tensor[1][1], tensor[2][2]);
    }
    massFrame = btTransform(axes, btVector3(center[0], center[1], center[2]));
    placeShapes();
    body->setWorldTransform(actorPose * massFrame);
    body->setInterpolationWorldTransform(body->getWorldTransform());
    const bool hasMass = kind == ActorDynamic && total > 0.0;
    body->setMassProps(hasMass ? static_cast<btScalar>(total) : 0.0f,
                       hasMass ? principal : btVector3(0.0f, 0.0f, 0.0f));
    body->updateInertiaTensor();
}

// Face data lets Bullet clip whole contact patches instead of one point per step; the
// clipping works on the faces themselves, so hulls are not shrunk by the margin and surfaces
// stay where the data puts them. A lone shape goes to Bullet as a hull of its own, its points
// moved into the body frame: a compound of one child would cost a tree and a child algorithm
// per touching pair for nothing.
void PhysicsActor::placeShapes() {
    const btTransform toMassFrame = massFrame.inverse();
    if (shapes.size() == 1) {
        const btConvexHullShape& hull = *shapes[0].hull;
        const btTransform toBody = toMassFrame * toTransform(shapes[0].localPose);
        bodyHull = std::make_unique<btConvexHullShape>();
        for (int i = 0; i < hull.getNumPoints(); ++i)
            bodyHull->addPoint(toBody * hull.getUnscaledPoints()[i], false);
        bodyHull->recalcLocalAabb();
        bodyHull->setMargin(hull.getMargin());
        bodyHull->initializePolyhedralFeatures();
        body->setCollisionShape(bodyHull.get());
        return;
    }
    if (!compound) {
        compound = std::make_unique<btCompoundShape>(false, static_cast<int>(shapes.size()));
        for (const Shape& shape : shapes)
            shape.hull->initializePolyhedralFeatures();
    }
    while (compound->getNumChildShapes() > 0)
        compound->removeChildShapeByIndex(compound->getNumChildShapes() - 1);
    for (const Shape& shape : shapes)
        compound->addChildShape(toMassFrame * toTransform(shape.localPose), shape.hull.get());
    body->setCollisionShape(compound.get());
}

void PhysicsActor::getGlobalPose(Matrix4& out) const {
    out = toMatrix(body->getWorldTransform() * massFrame.inverse());
}

void PhysicsActor::setGlobalPose(const Matrix4& pose) {
    if (refuseNonFinite(isFinite(pose), "pose", name)) return;
    const btTransform world = toTransform(pose) * massFrame;
    body->setWorldTransform(world);
    body->setInterpolationWorldTransform(world);
    if (motionState) motionState->setWorldTransform(world);
    moving = false;
    scene.getWorld().refreshAabb(*body);
}

void PhysicsActor::moveGlobalPose(const Matrix4& pose) {
    if (kind != ActorKinematic || refuseNonFinite(isFinite(pose), "pose", name)) return;
    moveStart = body->getWorldTransform();
    moveTarget = toTransform(pose) * massFrame;
    moving = true;
}

void PhysicsActor::beginSubStep(u32 index, u32 count) {
    if (!moving) return;
    const btScalar f = static_cast<btScalar>(index + 1) / static_cast<btScalar>(count);
    btTransform at;
    at.setOrigin(moveStart.getOrigin().lerp(moveTarget.getOrigin(), f));
    at.setRotation(moveStart.getRotation().slerp(moveTarget.getRotation(), f));
    motionState->setWorldTransform(at);
}

void PhysicsActor::endSimulate() {
    moving = false;
}

void PhysicsActor::recordStepVelocity() {
    stepLinearVelocity = fromBt(body->getLinearVelocity());
    stepAngularVelocity = fromBt(body->getAngularVelocity());
}

bool PhysicsActor::leftBounds(const Vector3& low, const Vector3& high) {
    if (frozen || kind != ActorDynamic) return false;
    const btVector3& p = body->getWorldTransform().getOrigin();
    if (p.x() >= low.x && p.y() >= low.y && p.z() >= low.z && p.x() <= high.x && p.y() <= high.y &&
        p.z() <= high.z)
        return false;
    // Frozen where it is: nothing beyond the bounds keeps moving towards overflow.
    frozen = true;
    body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->forceActivationState(DISABLE_SIMULATION);
    Log::getInstance()
        .writeText("Physics: actor '")
        .writeText(name.c_str())
        .writeText("' left the world bounds and was frozen\n");
    return true;
}

Vector3 PhysicsActor::getLinearVelocity() const {
    return fromBt(body->getLinearVelocity());
}

Vector3 PhysicsActor::getAngularVelocity() const {
    return fromBt(body->getAngularVelocity());
}

void PhysicsActor::setLinearVelocity(const Vector3& velocity) {
    if (!isForceTarget() || refuseNonFinite(isFinite(velocity), "velocity", name)) return;
    body->setLinearVelocity(toBt(velocity));
    body->activate(true);
}

void PhysicsActor::setAngularVelocity(const Vector3& velocity) {
    if (!isForceTarget() || refuseNonFinite(isFinite(velocity), "velocity", name)) return;
    body->setAngularVelocity(toBt(velocity));
    body->activate(true);
}

bool PhysicsActor::isForceTarget() const {
    return kind == ActorDynamic && !frozen;
}

void PhysicsActor::addForceAtPos(const Vector3& force, const Vector3& position, ForceMode mode,
                                 bool wake) {
    if (!isForceTarget() || refuseNonFinite(isFinite(force) && isFinite(position), "force", name))
        return;
    const btVector3 arm = toBt(position) - body->getWorldTransform().getOrigin();
    if (mode == ForceModeImpulse)
        body->applyImpulse(toBt(force), arm);
    else
        body->applyForce(toBt(force), arm);
    if (wake) body->activate(true);
}

void PhysicsActor::addForceAtLocalPos(const Vector3& force, const Vector3& localPosition,
                                      ForceMode mode, bool wake) {
    const btTransform actorPose = body->getWorldTransform() * massFrame.inverse();
    addForceAtPos(force, fromBt(actorPose * toBt(localPosition)), mode, wake);
}

void PhysicsActor::wakeUp(f32 wakeCounter) {
    if (kind != ActorDynamic || frozen) return;
    body->activate(true);
    // Bullet counts time towards sleep upwards; a larger counter keeps it awake longer.
    body->setDeactivationTime(-wakeCounter);
}

bool PhysicsActor::isSleeping() const {
    return kind == ActorDynamic && !body->isActive();
}

void PhysicsActor::setLinearDamping(f32 damping) {
    if (refuseNonFinite(std::isfinite(damping), "damping", name)) return;
    linearDamping = damping;
    body->setDamping(toBulletDamping(linearDamping), toBulletDamping(angularDamping));
}

void PhysicsActor::setAngularDamping(f32 damping) {
    if (refuseNonFinite(std::isfinite(damping), "damping", name)) return;
    angularDamping = damping;
    body->setDamping(toBulletDamping(linearDamping), toBulletDamping(angularDamping));
}

void PhysicsActor::setKinematic(bool on) {
    if (kind == ActorStatic || on == (kind == ActorKinematic)) return;
    scene.getWorld().removeRigidBody(body.get());
    kind = on ? ActorKinematic : ActorDynamic;
    setKinematicState(on);
    std::vector<f64> masses;
    for (const Shape& shape : shapes)
        masses.push_back(shape.mass);
    applyMass(masses);
    scene.getWorld().addRigidBody(body.get());
}

// Bullet derives a kinematic body's velocity in each step from the pose its motion state
// holds, which is how moveGlobalPose drags what lies on the body along.
void PhysicsActor::setKinematicState(bool on) {
    moving = false;
    if (on) {
        motionState = std::make_unique<btDefaultMotionState>(body->getWorldTransform());
        body->setMotionState(motionState.get());
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body->forceActivationState(DISABLE_DEACTIVATION);
        return;
    }
    body->setMotionState(nullptr);
    motionState.reset();
    body->setCollisionFlags(body->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    body->forceActivationState(ACTIVE_TAG);
}

f32 PhysicsActor::getMass() const {
    f64 total = 0.0;
    for (const Shape& shape : shapes)
        total += shape.mass;
    return kind == ActorStatic ? 0.0f : static_cast<f32>(total);
}

Vector3 PhysicsActor::getCMassLocalPosition() const {
    return fromBt(massFrame.getOrigin());
}

void PhysicsActor::setCMassOffsetLocalPosition(const Vector3& position) {
    if (refuseNonFinite(isFinite(position), "centre of mass", name)) return;
    const btTransform actorPose = body->getWorldTransform() * massFrame.inverse();
    massFrame.setOrigin(toBt(position));
    placeShapes();
    body->setWorldTransform(actorPose * massFrame);
    body->setInterpolationWorldTransform(body->getWorldTransform());
    scene.getWorld().refreshAabb(*body);
}

void PhysicsActor::setShapeSkinWidth(u32 index, f32 width) {
    if (refuseNonFinite(std::isfinite(width), "skin width", name)) return;
    shapes[index].hull->setMargin(width);
    if (bodyHull) bodyHull->setMargin(width);
}

void PhysicsActor::updateMassFromShapes(f32 density, f32 totalMass) {
    if (refuseNonFinite(std::isfinite(density) && std::isfinite(totalMass), "mass", name)) return;
    std::vector<f64> masses;
    f64 sum = 0.0;
    for (const Shape& shape : shapes) {
        masses.push_back(density > 0.0f ? shape.volume * density : shape.mass);
        sum += masses.back();
    }
    if (totalMass > 0.0f && sum > 0.0)
        for (f64& mass : masses)
            mass *= totalMass / sum;
    scene.getWorld().removeRigidBody(body.get());
    applyMass(masses);
    scene.getWorld().addRigidBody(body.get());
}
