#include "platform/physics/PhysicsActor.h"

#include "base/core/Log.h"
#include "platform/physics/ConvexMassProperties.h"
#include "platform/physics/HeightFieldShape.h"
#include "platform/physics/PhysicsConversions.h"
#include "platform/physics/PhysicsConvexMesh.h"
#include "platform/physics/PhysicsHeightField.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsTriangleMesh.h"
#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <iterator>

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btDefaultMotionState.h>

#include <cmath>

namespace {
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

// The transform that places a body at pose. A pose whose axes do not span space (a node
// scaled to nothing, or with axes along one line) has no rotation to give, and the step would
// turn it into values that are no numbers: its axes are made orthonormal, those it lacks
// completed from the others (or from the unit axes), so that the body keeps its place.
btTransform placementOf(const Matrix4& pose) {
    constexpr btScalar MinLength = 1e-6f;
    btTransform placement = toTransform(pose);
    btMatrix3x3& basis = placement.getBasis();
    const btScalar lengths = basis.getColumn(0).length() * basis.getColumn(1).length() *
                             basis.getColumn(2).length();
    if (lengths >= MinLength && std::fabs(basis.determinant()) >= 1e-3f * lengths)
        return placement;
    // Gram-Schmidt over the axes that have a direction of their own, each in its place.
    btVector3 axes[3];
    bool has[3] = {};
    for (int axis = 0; axis < 3; ++axis) {
        btVector3 v = basis.getColumn(axis);
        for (int k = 0; k < axis; ++k)
            if (has[k]) v -= axes[k] * axes[k].dot(v);
        has[axis] = v.length() >= MinLength;
        if (has[axis]) axes[axis] = v.normalized();
    }
    // An axis alone takes the next unit axis that is not along it, made square to it.
    const int count = has[0] + has[1] + has[2];
    if (count == 0) axes[0] = btVector3(1, 0, 0), has[0] = true;
    if (count <= 1) {
        const int a = has[0] ? 0 : has[1] ? 1 : 2;
        const int b = (a + 1) % 3;
        btVector3 v(0, 0, 0);
        for (int k = 0; k < 3 && v.length() < MinLength; ++k) {
            btVector3 unit(0, 0, 0);
            unit[(b + k) % 3] = 1;
            v = unit - axes[a] * axes[a].dot(unit);
        }
        axes[b] = v.normalized();
        has[b] = true;
    }
    // The last one completes a right-handed frame.
    for (int axis = 0; axis < 3; ++axis)
        if (!has[axis]) axes[axis] = axes[(axis + 1) % 3].cross(axes[(axis + 2) % 3]);
    basis.setValue(axes[0].x(), axes[1].x(), axes[2].x(), axes[0].y(), axes[1].y(), axes[2].y(),
                   axes[0].z(), axes[1].z(), axes[2].z());
    return placement;
}

u32 solverIterations(u32 count) {
    return std::clamp(count, PhysicsActor::MinSolverIterations, PhysicsActor::MaxSolverIterations);
}
} // namespace

PhysicsActor::PhysicsActor(PhysicsScene& scene, const PhysicsActorDesc& desc)
    : userData(desc.userData), scene(scene), kind(desc.kind), massOverride(desc.bodyMass),
      inertiaOverride(desc.massSpaceInertia), linearDamping(desc.linearDamping),
      angularDamping(desc.angularDamping),
      solverIterationCount(solverIterations(desc.solverIterationCount)), name(desc.name) {
    if (refuseNonFinite(isFinite(desc.globalPose), "pose", name) ||
        refuseNonFinite(std::isfinite(massOverride) && isFinite(inertiaOverride), "mass", name))
        return;
    // Shapes are reported by address: the list never grows after this.
    shapes.reserve(desc.shapes.size());
    for (const ShapeDesc& shapeDesc : desc.shapes)
        if (!addShape(shapeDesc)) shapes.pop_back();
    if (shapes.empty()) return;
    massFrame.setIdentity();
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, nullptr);
    body = std::make_unique<btRigidBody>(info);
    body->setUserPointer(this);
    body->setUserIndex(-1);
    body->setWorldTransform(placementOf(desc.globalPose));
    std::vector<f64> masses;
    for (const Shape& shape : shapes)
        masses.push_back(shape.mass);
    applyMass(masses);
    body->setDamping(toBulletDamping(linearDamping), toBulletDamping(angularDamping));
    body->setSleepingThresholds(0.15f, 0.14f);
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_HAS_FRICTION_ANCHOR |
                            btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    if (kind == ActorKinematic) setKinematicState(true);
    for (Shape& shape : shapes)
        if (shape.isTrigger()) makeTrigger(shape);
}

PhysicsActor::~PhysicsActor() {
    for (Shape& shape : shapes) {
        if (shape.convexMesh != nullptr) shape.convexMesh->removeReference();
        if (shape.triangleMesh != nullptr) shape.triangleMesh->removeReference();
        if (shape.heightField != nullptr) shape.heightField->removeReference();
    }
}

// Appends the shape; false (the caller drops it) when it cannot be built.
bool PhysicsActor::addShape(const ShapeDesc& desc) {
    shapes.emplace_back();
    Shape& shape = shapes.back();
    shape.actor = this;
    shape.index = static_cast<u32>(shapes.size() - 1);
    shape.type = desc.type;
    shape.collision = nullptr;
    shape.convexMesh = nullptr;
    shape.triangleMesh = nullptr;
    shape.heightField = nullptr;
    shape.localPose = desc.localPose;
    shape.materialIndex = desc.materialIndex;
    shape.skinWidth = desc.skinWidth;
    shape.groupMask = desc.groupMask;
    shape.flags = desc.flags;
    shape.name = desc.name;
    shape.userData = desc.userData;
    shape.volume = shape.mass = 0.0;
    shape.centerOfMass = {desc.localPose[12], desc.localPose[13], desc.localPose[14]};
    shape.inertia[0][0] = shape.inertia[1][1] = shape.inertia[2][2] = 0.0;
    shape.inertia[0][1] = shape.inertia[0][2] = shape.inertia[1][0] = 0.0;
    shape.inertia[1][2] = shape.inertia[2][0] = shape.inertia[2][1] = 0.0;
    if (!isFinite(desc.localPose) || !std::isfinite(desc.skinWidth)) return false;
    return desc.type == ShapeConvex ? addConvexShape(desc, shape) : addConcaveShape(desc, shape);
}

bool PhysicsActor::addConvexShape(const ShapeDesc& desc, Shape& shape) {
    if (desc.convexMesh != nullptr) {
        shape.convexMesh = desc.convexMesh;
        shape.convexMesh->addReference();
        setConvexHull(shape, desc.convexMesh->getHull(), desc.convexMesh->getMassProperties(), desc);
        return true;
    }
    ConvexHullMesh exact;
    if (!computeConvexHull(desc.points, exact)) return false;
    setConvexHull(shape, exact, computeMassProperties(exact), desc);
    return true;
}

void PhysicsActor::setConvexHull(Shape& shape, const ConvexHullMesh& hull,
                                 const ConvexMassProperties& properties, const ShapeDesc& desc) {
    auto convex = std::make_unique<btConvexHullShape>();
    for (const Vector3& v : hull.vertices)
        convex->addPoint(toBt(v), false);
    convex->recalcLocalAabb();
    convex->setMargin(desc.skinWidth);
    convex->initializePolyhedralFeatures();
    const btAlignedObjectArray<btFace>& faces = convex->getConvexPolyhedron()->m_faces;
    for (int f = 0; f < faces.size(); ++f)
        shape.facePlanes.push_back(
            {faces[f].m_plane[0], faces[f].m_plane[1], faces[f].m_plane[2], faces[f].m_plane[3]});
    shape.collision = convex.get();
    shape.own = std::move(convex);
    shape.volume = properties.volume;
    // Mass properties move into the actor frame: the centre by the local pose, the tensor
    // rotated as R·I·Rᵀ.
    const btTransform local = toTransform(desc.localPose);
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
    shape.mass = desc.mass > 0.0f ? desc.mass : desc.density * properties.volume;
}

bool PhysicsActor::addConcaveShape(const ShapeDesc& desc, Shape& shape) {
    if (kind != ActorStatic) {
        Log::getInstance()
            .writeText("Physics: actor '")
            .writeText(name.c_str())
            .writeText("' is not static: its triangle mesh or height field is left out\n");
        return false;
    }
    if (desc.type == ShapeTriangleMesh && desc.triangleMesh != nullptr) {
        shape.triangleMesh = desc.triangleMesh;
        shape.triangleMesh->addReference();
        shape.collision = &desc.triangleMesh->getShape();
        return true;
    }
    const bool scaled = std::isfinite(desc.heightScale) && desc.heightScale != 0.0f &&
                        std::isfinite(desc.rowScale) && desc.rowScale > 0.0f &&
                        std::isfinite(desc.columnScale) && desc.columnScale > 0.0f;
    if (desc.type != ShapeHeightField || desc.heightField == nullptr || !scaled) return false;
    shape.heightField = desc.heightField;
    shape.heightField->addReference();
    shape.own = std::make_unique<HeightFieldShape>(
        *desc.heightField, HeightFieldShape::Scale{desc.heightScale, desc.rowScale, desc.columnScale},
        desc.materialIndexHighBits, desc.holeMaterial);
    shape.collision = shape.own.get();
    return true;
}

u16 PhysicsActor::Shape::getMaterial(u32 part) const {
    if (type != ShapeHeightField) return materialIndex;
    return static_cast<const HeightFieldShape*>(collision)->getTriangleMaterial(part);
}

// A trigger volume is an object of its own: it meets what the actor's body meets, but
// Bullet's solver never sees its contacts.
void PhysicsActor::makeTrigger(Shape& shape) {
    shape.trigger = std::make_unique<btCollisionObject>();
    shape.trigger->setCollisionShape(shape.collision);
    shape.trigger->setUserPointer(this);
    shape.trigger->setUserIndex(static_cast<int>(shape.index));
    shape.trigger->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                     btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    shape.trigger->forceActivationState(DISABLE_DEACTIVATION);
    shape.trigger->setWorldTransform(getShapeWorldTransform(shape.index));
}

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
    if (massOverride > 0.0f) {
        principal = inertiaOverride.x != 0.0f || inertiaOverride.y != 0.0f ||
                            inertiaOverride.z != 0.0f || total <= 0.0
                        ? toBt(inertiaOverride)
                        : principal * static_cast<btScalar>(massOverride / total);
        total = massOverride;
    }
    const bool hasMass = kind == ActorDynamic && total > 0.0;
    body->setMassProps(hasMass ? static_cast<btScalar>(total) : 0.0f,
                       hasMass ? principal : btVector3(0.0f, 0.0f, 0.0f));
    body->updateInertiaTensor();
}

namespace {
// True when moving the hull into the body frame leaves every point exactly where it is, as
// when the centre of mass is off the shape frame's origin by rounding alone: a copy would
// be the very same hull.
bool keepsPoints(const btConvexHullShape& hull, const btTransform& toBody) {
    for (int i = 0; i < hull.getNumPoints(); ++i) {
        const btVector3& point = hull.getUnscaledPoints()[i];
        const btVector3 moved = toBody * point;
        if (moved.x() != point.x() || moved.y() != point.y() || moved.z() != point.z())
            return false;
    }
    return true;
}
} // namespace

// Face data lets Bullet clip whole contact patches instead of one point per step; the
// clipping works on the faces themselves, so hulls are not shrunk by the margin and surfaces
// stay where the data puts them. A lone shape already in the body frame goes to Bullet as it
// is (a copy would only double the memory that queries and contacts walk through), and a lone
// convex shape elsewhere as a hull of its own, its points moved into the body frame: a
// compound of one child would cost a tree and a child algorithm per touching pair for
// nothing. Trigger shapes are left out; a body of triggers alone collides with nothing.
void PhysicsActor::placeShapes() {
    const btTransform toMassFrame = massFrame.inverse();
    solidShapes.clear();
    for (const Shape& shape : shapes)
        if (!shape.isTrigger() && !shape.removed) solidShapes.push_back(shape.index);
    bodyHull.reset();
    compound.reset();
    body->setCollisionFlags(body->getCollisionFlags() & ~btCollisionObject::CF_NO_CONTACT_RESPONSE);
    if (solidShapes.empty()) {
        emptyShape = std::make_unique<btEmptyShape>();
        body->setCollisionShape(emptyShape.get());
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
        return;
    }
    const Shape& first = shapes[solidShapes[0]];
    const btTransform firstToBody = toMassFrame * toTransform(first.localPose);
    btTransform identity;
    identity.setIdentity();
    const auto* const hull = first.type == ShapeConvex
                                 ? static_cast<const btConvexHullShape*>(first.collision)
                                 : nullptr;
    if (solidShapes.size() == 1 &&
        (firstToBody == identity || (hull != nullptr && keepsPoints(*hull, firstToBody)))) {
        body->setCollisionShape(first.collision);
        return;
    }
    if (solidShapes.size() == 1 && hull != nullptr) {
        bodyHull = std::make_unique<btConvexHullShape>();
        for (int i = 0; i < hull->getNumPoints(); ++i)
            bodyHull->addPoint(firstToBody * hull->getUnscaledPoints()[i], false);
        bodyHull->recalcLocalAabb();
        bodyHull->setMargin(hull->getMargin());
        bodyHull->initializePolyhedralFeatures();
        body->setCollisionShape(bodyHull.get());
        return;
    }
    compound = std::make_unique<btCompoundShape>(false, static_cast<int>(solidShapes.size()));
    for (u32 index : solidShapes)
        compound->addChildShape(toMassFrame * toTransform(shapes[index].localPose),
                                shapes[index].collision);
    body->setCollisionShape(compound.get());
}

u32 PhysicsActor::getShapeOfChild(int child) const {
    if (child >= 0 && static_cast<size_t>(child) < solidShapes.size()) return solidShapes[child];
    return solidShapes.empty() ? 0 : solidShapes[0];
}

btTransform PhysicsActor::getShapeWorldTransform(u32 shape) const {
    const btTransform local = toTransform(shapes[shape].localPose);
    if (!body) return local;
    return body->getWorldTransform() * massFrame.inverse() * local;
}

void PhysicsActor::enterWorld() {
    PhysicsWorld& world = scene.getWorld();
    world.addRigidBody(body.get());
    counted = PhysicsSceneStatistics::countsOf(*this);
    scene.getStatistics().add(counted);
    // Trigger volumes of static and kinematic actors meet moving bodies only, and no
    // trigger meets another.
    const int group = btBroadphaseProxy::SensorTrigger;
    const int mask = btBroadphaseProxy::AllFilter & ~btBroadphaseProxy::SensorTrigger &
                     ~(kind == ActorDynamic ? 0 : btBroadphaseProxy::StaticFilter);
    for (Shape& shape : shapes)
        if (shape.trigger) world.addCollisionObject(shape.trigger.get(), group, mask);
}

void PhysicsActor::leaveWorld() {
    PhysicsWorld& world = scene.getWorld();
    world.removeRigidBody(body.get());
    scene.getStatistics().remove(counted);
    for (Shape& shape : shapes)
        if (shape.trigger) world.removeCollisionObject(shape.trigger.get());
}

void PhysicsActor::syncTriggers() {
    for (Shape& shape : shapes)
        if (shape.trigger) {
            shape.trigger->setWorldTransform(getShapeWorldTransform(shape.index));
            scene.getWorld().refreshAabb(*shape.trigger);
        }
}

void PhysicsActor::rebuildCollision() {
    leaveWorld();
    for (Shape& shape : shapes) {
        if (!shape.isTrigger() || shape.removed)
            shape.trigger.reset();
        else if (!shape.trigger)
            makeTrigger(shape);
    }
    placeShapes();
    enterWorld();
}

void PhysicsActor::setShapeGroupMask(u32 shape, u32 mask) {
    if (shape < shapes.size()) shapes[shape].groupMask = mask;
}

void PhysicsActor::setShapeFlags(u32 shape, u32 flags) {
    if (shape >= shapes.size()) return;
    const bool wasTrigger = shapes[shape].isTrigger();
    shapes[shape].flags = flags;
    if (wasTrigger != shapes[shape].isTrigger()) rebuildCollision();
}

void PhysicsActor::setShapeSkinWidth(u32 shape, f32 width) {
    if (shape >= shapes.size() || refuseNonFinite(std::isfinite(width), "skin width", name)) return;
    Shape& target = shapes[shape];
    target.skinWidth = width;
    if (target.type != ShapeConvex) return;
    target.collision->setMargin(width);
    if (bodyHull && solidShapes[0] == shape) bodyHull->setMargin(width);
}

void PhysicsActor::setShapeMaterial(u32 shape, u16 material) {
    if (shape < shapes.size()) shapes[shape].materialIndex = material;
}

void PhysicsActor::setShapeName(u32 shape, const std::string& text) {
    if (shape < shapes.size()) shapes[shape].name = text;
}

void PhysicsActor::setShapeUserData(u32 shape, void* data) {
    if (shape < shapes.size()) shapes[shape].userData = data;
}

void PhysicsActor::removeShape(u32 shape) {
    if (shape >= shapes.size() || shapes[shape].removed) return;
    shapes[shape].removed = true;
    if (!isDynamic()) {
        rebuildCollision();
        return;
    }
    // The body no longer carries the shape's mass either.
    std::vector<f64> masses;
    for (const Shape& each : shapes)
        masses.push_back(each.removed ? 0.0 : each.mass);
    leaveWorld();
    shapes[shape].trigger.reset();
    applyMass(masses);
    enterWorld();
}

void PhysicsActor::getGlobalPose(Matrix4& out) const {
    out = toMatrix(body->getWorldTransform() * massFrame.inverse());
}

void PhysicsActor::setGlobalPose(const Matrix4& pose) {
    if (refuseNonFinite(isFinite(pose), "pose", name)) return;
    const btTransform world = placementOf(pose) * massFrame;
    body->setWorldTransform(world);
    body->setInterpolationWorldTransform(world);
    if (motionState) motionState->setWorldTransform(world);
    moving = false;
    scene.getWorld().refreshAabb(*body);
    syncTriggers();
}

void PhysicsActor::moveGlobalPose(const Matrix4& pose) {
    if (kind != ActorKinematic || refuseNonFinite(isFinite(pose), "pose", name)) return;
    moveStart = body->getWorldTransform();
    moveTarget = placementOf(pose) * massFrame;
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

// Bullet leaves a kinematic body the speed of the move's last sub-step, which a body made
// dynamic before the next step would keep: a move across the world would throw it away.
// Once the move has reached its target the body stands there. A move in a simulated time of
// no whole step waits for the next one.
void PhysicsActor::endSimulate(u32 stepCount) {
    if (!moving || stepCount == 0) return;
    moving = false;
    body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
}

void PhysicsActor::recordStepVelocity() {
    stepLinearVelocity = fromBt(body->getLinearVelocity());
    stepAngularVelocity = fromBt(body->getAngularVelocity());
}

void PhysicsActor::recordStepStart() {
    stepStartPose = body->getWorldTransform();
}

// Forces within the floats can still overflow a step (a torque about a far-away point): the
// body then goes back to the finite pose the step found it in and is frozen there, so that
// nothing that is not a number reaches its nodes or the bodies it touches.
bool PhysicsActor::stopIfNotFinite() {
    if (frozen || kind != ActorDynamic) return false;
    const btTransform& pose = body->getWorldTransform();
    const btMatrix3x3& basis = pose.getBasis();
    const btVector3* const vectors[] = {&pose.getOrigin(), &basis[0], &basis[1], &basis[2],
                                        &body->getLinearVelocity(), &body->getAngularVelocity()};
    if (std::all_of(std::begin(vectors), std::end(vectors),
                    [](const btVector3* v) { return isFinite(fromBt(*v)); }))
        return false;
    frozen = true;
    body->setWorldTransform(stepStartPose);
    body->setInterpolationWorldTransform(stepStartPose);
    if (motionState) motionState->setWorldTransform(stepStartPose);
    body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->clearForces();
    body->forceActivationState(DISABLE_SIMULATION);
    scene.getWorld().refreshAabb(*body);
    Log::getInstance()
        .writeText("Physics: actor '")
        .writeText(name.c_str())
        .writeText("' lost its finite state in a step and was frozen where the step found it\n");
    return true;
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

void PhysicsActor::setSolverIterationCount(u32 count) {
    solverIterationCount = solverIterations(count);
}

void PhysicsActor::setAngularDamping(f32 damping) {
    if (refuseNonFinite(std::isfinite(damping), "damping", name)) return;
    angularDamping = damping;
    body->setDamping(toBulletDamping(linearDamping), toBulletDamping(angularDamping));
}

void PhysicsActor::setKinematic(bool on) {
    if (kind == ActorStatic || on == (kind == ActorKinematic)) return;
    leaveWorld();
    kind = on ? ActorKinematic : ActorDynamic;
    setKinematicState(on);
    std::vector<f64> masses;
    for (const Shape& shape : shapes)
        masses.push_back(shape.mass);
    applyMass(masses);
    enterWorld();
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
    if (kind == ActorStatic) return 0.0f;
    return massOverride > 0.0f ? massOverride : static_cast<f32>(total);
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

void PhysicsActor::updateMassFromShapes(f32 density, f32 totalMass) {
    if (refuseNonFinite(std::isfinite(density) && std::isfinite(totalMass), "mass", name)) return;
    std::vector<f64> masses;
    f64 sum = 0.0;
    for (const Shape& shape : shapes) {
        const f64 mass = density > 0.0f ? shape.volume * density : shape.mass;
        masses.push_back(shape.removed ? 0.0 : mass);
        sum += masses.back();
    }
    if (totalMass > 0.0f && sum > 0.0)
        for (f64& mass : masses)
            mass *= totalMass / sum;
    massOverride = 0.0f;
    leaveWorld();
    applyMass(masses);
    enterWorld();
}
