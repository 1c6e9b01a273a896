#include "platform/physics/PhysicsWorld.h"

#include "platform/physics/D6Constraint.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsDebugRenderable.h"
#include "platform/physics/PhysicsProfiler.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsTriangleMesh.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>

#include <algorithm>
#include <cmath>

namespace {
// Slower than this along the surface a contact counts as resting (static friction); a
// settling body creeps at a few cm/s before it holds, which must not count as sliding.
constexpr btScalar SlidingSpeed = 0.1f;

btVector3 pointVelocity(const PhysicsActor* actor, const btVector3& point) {
    if (!actor->isDynamic()) return btVector3(0.0f, 0.0f, 0.0f);
    const Vector3& v = actor->stepLinearVelocity;
    const Vector3& w = actor->stepAngularVelocity;
    const btVector3 arm = point - actor->getBody()->getWorldTransform().getOrigin();
    return btVector3(v.x, v.y, v.z) + btVector3(w.x, w.y, w.z).cross(arm);
}

// Within the skin width sliding surfaces count as touching: Bullet would let a body close
// such a gap within the step, taking gap/h off the normal impulse and so off the friction.
// Resting contacts keep their gap: counted as touching they would let a rocking body lift a
// side but never settle it back, and it would walk down a slope.
constexpr btScalar SkinWidth = 0.01f;

// The share of a resting contact's tangential drift taken back per step.
constexpr btScalar AnchorRate = 0.2f;

u32 shapeIndex(int index, const PhysicsActor* actor) {
    return index >= 0 && static_cast<size_t>(index) < actor->getShapes().size()
               ? static_cast<u32>(index)
               : 0;
}

// The shape of its actor that a contact's side belongs to. Bullet names a compound child
// or, on a mesh or height field, a triangle; the chain of wrappers tells which: the child
// is the wrapper just below the body's own.
u32 shapeOfSide(const btCollisionObjectWrapper* side) {
    const btCollisionObject* object = side->getCollisionObject();
    if (object->getUserIndex() >= 0) return static_cast<u32>(object->getUserIndex());
    const btCollisionObjectWrapper* child = side;
    while (child->m_parent != nullptr && child->m_parent->m_parent != nullptr)
        child = child->m_parent;
    const bool inCompound =
        child->m_parent != nullptr && child->m_parent->getCollisionShape()->isCompound();
    return static_cast<const PhysicsActor*>(object->getUserPointer())
        ->getShapeOfChild(inCompound ? child->m_index : -1);
}

// Bullet's edge correction reads the mesh from the body's own shape, which inside a
// compound is the compound: a stand-in object holding the mesh takes the body's place.
void smoothMeshEdges(btManifoldPoint& point, const btCollisionObjectWrapper* triangle,
                     const btCollisionObjectWrapper* other, int part, int index) {
    const btCollisionObjectWrapper* meshSide = triangle->m_parent;
    if (meshSide == nullptr ||
        meshSide->getCollisionShape()->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE)
        return;
    const auto* mesh =
        static_cast<const PhysicsTriangleMesh*>(meshSide->getCollisionShape()->getUserPointer());
    if (mesh == nullptr) return;
    const btCollisionObjectWrapper standIn(meshSide, triangle->getCollisionShape(),
                                           &mesh->getEdgeObject(), triangle->getWorldTransform(),
                                           part, index);
    btAdjustInternalEdgeContacts(point, &standIn, other, part, index);
}

// Every new contact point: edges shared by two mesh triangles smoothed (the mesh is always
// the second side of a convex–mesh pair), then each side's index turned into its shape's
// index, the triangle kept as the part.
bool onContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* side0, int,
                    int index0, const btCollisionObjectWrapper* side1, int part1, int index1) {
    if (side1->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE)
        smoothMeshEdges(point, side1, side0, part1, index1);
    point.m_partId0 = index0;
    point.m_partId1 = index1;
    point.m_index0 = static_cast<int>(shapeOfSide(side0));
    point.m_index1 = static_cast<int>(shapeOfSide(side1));
    return true;
}
} // namespace

PhysicsWorld::PhysicsWorld(const PhysicsScene& scene, PhysicsWorldParts& parts,
                           PhysicsProfiler& profiler)
    : btDiscreteDynamicsWorld(&parts.dispatcher, &parts.broadphase, &parts.solver,
                              &parts.configuration),
      scene(scene), profiler(profiler) {
    gContactAddedCallback = onContactAdded;
    for (int convex = 0; convex < CONCAVE_SHAPES_START_HERE; ++convex)
        for (int concave : {TRIANGLE_MESH_SHAPE_PROXYTYPE, FAST_CONCAVE_MESH_PROXYTYPE}) {
            parts.dispatcher.registerCollisionCreateFunc(convex, concave, &parts.meshContacts);
            parts.dispatcher.registerCollisionCreateFunc(concave, convex, &parts.swappedMeshContacts);
        }
}

void PhysicsWorld::performDiscreteCollisionDetection() {
    {
        PhysicsProfiler::Scope zone(profiler, ProfileZoneBroadPhase);
        updateAabbs();
        computeOverlappingPairs();
    }
    PhysicsProfiler::Scope zone(profiler, ProfileZoneContacts);
    getDispatcher()->dispatchAllCollisionPairs(m_broadphasePairCache->getOverlappingPairCache(),
                                               getDispatchInfo(), getDispatcher());
}

void PhysicsWorld::removeRigidBody(btRigidBody* body) {
    drifts.erase(body);
    btDiscreteDynamicsWorld::removeRigidBody(body);
}

void PhysicsWorld::internalSingleStepSimulation(btScalar timeStep) {
    stepStart.resize(m_nonStaticRigidBodies.size());
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
        stepStart[i] = m_nonStaticRigidBodies[i]->getWorldTransform();
    btDiscreteDynamicsWorld::internalSingleStepSimulation(timeStep);
}

bool PhysicsWorld::isResting(const btRigidBody& body, int index, btScalar timeStep) {
    const btScalar linear = body.getLinearSleepingThreshold();
    const btScalar angular = body.getAngularSleepingThreshold();
    if (body.getLinearVelocity().length2() < linear * linear &&
        body.getAngularVelocity().length2() < angular * angular) {
        drifts.erase(&body);
        return true;
    }
    const btTransform& start = stepStart[index];
    const btTransform& now = body.getWorldTransform();
    const btQuaternion turn = now.getRotation() * start.getRotation().inverse();
    // The smoothing's time constant: shaking averages out, real motion stays.
    constexpr btScalar DriftTime = 0.5f;
    const btScalar weight = std::min<btScalar>(1, timeStep / DriftTime);
    Drift& drift = drifts[&body];
    drift.linear = drift.linear * (1 - weight) +
                   (now.getOrigin() - start.getOrigin()) * (weight / timeStep);
    drift.angular = drift.angular * (1 - weight) +
                    turn.getAxis() * (turn.getAngleShortestPath() * weight / timeStep);
    return drift.linear.length2() < linear * linear && drift.angular.length2() < angular * angular;
}

// btRigidBody::updateDeactivation with the rest test above.
void PhysicsWorld::updateDeactivation(btRigidBody& body, int index, btScalar timeStep) {
    const int state = body.getActivationState();
    if (state == ISLAND_SLEEPING || state == DISABLE_DEACTIVATION) {
        drifts.erase(&body);
        return;
    }
    if (isResting(body, index, timeStep)) {
        body.setDeactivationTime(body.getDeactivationTime() + timeStep);
    } else {
        body.setDeactivationTime(0);
        body.setActivationState(0);
    }
}

// btDiscreteDynamicsWorld::updateActivationState with the rest test above.
void PhysicsWorld::updateActivationState(btScalar timeStep) {
    const bool known = stepStart.size() == m_nonStaticRigidBodies.size() && timeStep > 0;
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
        btRigidBody& body = *m_nonStaticRigidBodies[i];
        if (known)
            updateDeactivation(body, i, timeStep);
        else
            body.updateDeactivation(timeStep);
        if (!body.wantsSleeping()) {
            if (body.getActivationState() != DISABLE_DEACTIVATION) body.setActivationState(ACTIVE_TAG);
        } else if (body.isStaticOrKinematicObject()) {
            body.setActivationState(ISLAND_SLEEPING);
        } else if (body.getActivationState() == ACTIVE_TAG) {
            body.setActivationState(WANTS_DEACTIVATION);
        } else if (body.getActivationState() == ISLAND_SLEEPING) {
            body.setLinearVelocity(btVector3(0, 0, 0));
            body.setAngularVelocity(btVector3(0, 0, 0));
        }
    }
}

void PhysicsWorld::solveConstraints(btContactSolverInfo& solverInfo) {
    PhysicsProfiler::Scope zone(profiler, ProfileZoneSolver);
    btDispatcher* const dispatcher = getDispatcher();
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
        btPersistentManifold& manifold = *dispatcher->getManifoldByIndexInternal(i);
        // Trigger volumes push nothing: their points stay for the scene to find overlaps.
        if (manifold.getBody0()->getUserIndex() >= 0 || manifold.getBody1()->getUserIndex() >= 0)
            continue;
        filterManifold(manifold, solverInfo.m_timeStep);
    }
    btDiscreteDynamicsWorld::solveConstraints(solverInfo);
}

void PhysicsWorld::filterManifold(btPersistentManifold& manifold, btScalar step) {
    const auto* a = static_cast<const PhysicsActor*>(manifold.getBody0()->getUserPointer());
    const auto* b = static_cast<const PhysicsActor*>(manifold.getBody1()->getUserPointer());
    for (int p = manifold.getNumContacts() - 1; p >= 0; --p) {
        btManifoldPoint& point = manifold.getContactPoint(p);
        const u32 shapeA = shapeIndex(point.m_index0, a), shapeB = shapeIndex(point.m_index1, b);
        if (!scene.shouldCollide(a, shapeA, b, shapeB)) {
            manifold.removeContactPoint(p);
            continue;
        }
        const btVector3 relative = pointVelocity(a, point.getPositionWorldOnA()) -
                                   pointVelocity(b, point.getPositionWorldOnB());
        const btVector3& normal = point.m_normalWorldOnB;
        const btVector3 tangential = relative - normal * normal.dot(relative);
        f32 friction, restitution;
        const bool sliding = tangential.length() > SlidingSpeed;
        scene.combineMaterials(a->getShapes()[shapeA], static_cast<u32>(point.m_partId0),
                               b->getShapes()[shapeB], static_cast<u32>(point.m_partId1), sliding,
                               friction, restitution);
        if (sliding && point.getDistance() > 0.0f && point.getDistance() < SkinWidth)
            point.setDistance(0.0f);
        point.m_combinedFriction = friction;
        point.m_combinedRestitution = restitution;
        anchorFriction(point, sliding, step);
    }
}

// A resting contact is held where it was made: the solver is asked for the tangential
// velocity that takes back part of the drift of the two touching points since then, within
// the static friction cone. Without it the few solver iterations leave a small residual
// slip every step, and a box at rest on a slope creeps. Bullet keeps an anchored point in
// place while its friction stays inside the cone and replaces it once it slides.
void PhysicsWorld::anchorFriction(btManifoldPoint& point, bool sliding, btScalar step) {
    point.m_contactMotion1 = point.m_contactMotion2 = 0.0f;
    if (sliding || (point.m_contactPointFlags & BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED) == 0)
        return;
    const btVector3& normal = point.m_normalWorldOnB;
    const btVector3 gap = point.getPositionWorldOnA() - point.getPositionWorldOnB();
    const btVector3 drift = gap - normal * normal.dot(gap);
    point.m_contactMotion1 = -AnchorRate * drift.dot(point.m_lateralFrictionDir1) / step;
    point.m_contactMotion2 = -AnchorRate * drift.dot(point.m_lateralFrictionDir2) / step;
}

namespace {
// Colours of the debug lines: static, kinematic, sleeping and awake bodies, trigger volumes,
// joint limits.
const btVector3 StaticColor(0.5f, 0.5f, 1.0f);
const btVector3 KinematicColor(0.0f, 1.0f, 1.0f);
const btVector3 SleepingColor(0.0f, 1.0f, 0.0f);
const btVector3 AwakeColor(1.0f, 1.0f, 1.0f);
const btVector3 TriggerColor(1.0f, 0.0f, 1.0f);
const btVector3 LimitColor(1.0f, 1.0f, 0.0f);
constexpr int ConeSegments = 16;

const btVector3& colorOf(const btCollisionObject& object) {
    if (object.getUserIndex() >= 0) return TriggerColor;
    if (object.isStaticObject()) return StaticColor;
    if (object.isKinematicObject()) return KinematicColor;
    return object.isActive() ? AwakeColor : SleepingColor;
}

// A swing limit's half angle: none for a locked swing, half a turn for a free one.
btScalar swingAngle(u32 motion, const D6JointLimit& limit) {
    if (motion == D6MotionLimited) return limit.value;
    return motion == D6MotionLocked ? 0.0f : SIMD_PI;
}

// The elliptical swing cone around the frame's x axis, size long.
void drawSwingCone(btIDebugDraw& draw, const btTransform& frame, btScalar swing1, btScalar swing2,
                   btScalar size) {
    btVector3 previous;
    for (int i = 0; i <= ConeSegments; ++i) {
        const btScalar angle = SIMD_2_PI * static_cast<btScalar>(i) / ConeSegments;
        const btVector3 rotation(0.0f, swing1 * std::cos(angle), swing2 * std::sin(angle));
        const btScalar turn = rotation.length();
        const btVector3 direction =
            turn > SIMD_EPSILON
                ? quatRotate(btQuaternion(rotation / turn, turn), btVector3(1.0f, 0.0f, 0.0f))
                : btVector3(1.0f, 0.0f, 0.0f);
        const btVector3 point = frame(direction * size);
        if (i % 4 == 0) draw.drawLine(frame.getOrigin(), point, LimitColor);
        if (i > 0) draw.drawLine(previous, point, LimitColor);
        previous = point;
    }
}

void drawLimits(btIDebugDraw& draw, const D6Constraint& joint, btScalar size) {
    const D6JointSettings& s = joint.getSettings();
    const btTransform frame = joint.worldFrame(0);
    const btMatrix3x3& axes = frame.getBasis();
    if (s.twistMotion == D6MotionLimited)
        draw.drawArc(frame.getOrigin(), axes.getColumn(0), axes.getColumn(1), size, size,
                     s.twistLimitLow.value, s.twistLimitHigh.value, LimitColor, true);
    if (s.swing1Motion == D6MotionLimited || s.swing2Motion == D6MotionLimited)
        drawSwingCone(draw, frame, swingAngle(s.swing1Motion, s.swing1Limit),
                      swingAngle(s.swing2Motion, s.swing2Limit), size);
    for (const u32 motion : s.linearMotion)
        if (motion == D6MotionLimited) {
            draw.drawSphere(frame.getOrigin(), s.linearLimit.value, LimitColor);
            return;
        }
}
} // namespace

void PhysicsWorld::drawShape(const btTransform& transform, const btCollisionShape& shape,
                             const btVector3& color) {
    if (shape.isCompound()) {
        const auto& compound = static_cast<const btCompoundShape&>(shape);
        for (int i = 0; i < compound.getNumChildShapes(); ++i)
            drawShape(transform * compound.getChildTransform(i), *compound.getChildShape(i), color);
        return;
    }
    if (!shape.isConcave()) debugDrawObject(transform, &shape, color);
}

void PhysicsWorld::drawDebug(PhysicsDebugRenderable& renderable) {
    renderable.clear();
    setDebugDrawer(&renderable);
    if ((renderable.getDebugMode() & btIDebugDraw::DBG_DrawWireframe) != 0)
        for (int i = 0; i < m_collisionObjects.size(); ++i) {
            const btCollisionObject& object = *m_collisionObjects[i];
            drawShape(object.getWorldTransform(), *object.getCollisionShape(), colorOf(object));
        }
    if ((renderable.getDebugMode() &
         (btIDebugDraw::DBG_DrawConstraints | btIDebugDraw::DBG_DrawConstraintLimits)) != 0)
        for (int i = 0; i < getNumConstraints(); ++i)
            debugDrawConstraint(getConstraint(i));
    // Nothing draws into the renderable between collections.
    setDebugDrawer(nullptr);
}

// The layer's joints are D6Constraints, which Bullet's own drawing does not know: their two
// world frames, their twist arc, swing cone and linear limit sphere.
void PhysicsWorld::debugDrawConstraint(btTypedConstraint* constraint) {
    if (constraint->getConstraintType() != MAX_CONSTRAINT_TYPE) {
        btDiscreteDynamicsWorld::debugDrawConstraint(constraint);
        return;
    }
    btIDebugDraw& draw = *getDebugDrawer();
    const auto& joint = static_cast<const D6Constraint&>(*constraint);
    const btScalar size = constraint->getDbgDrawSize();
    if ((draw.getDebugMode() & btIDebugDraw::DBG_DrawConstraints) != 0) {
        draw.drawTransform(joint.worldFrame(0), size);
        draw.drawTransform(joint.worldFrame(1), size);
    }
    if ((draw.getDebugMode() & btIDebugDraw::DBG_DrawConstraintLimits) != 0)
        drawLimits(draw, joint, size);
}
