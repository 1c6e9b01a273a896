/*
 * Runs one scene on a Bullet world. simulate only notes how many fixed steps are due; fetchResults
 * runs them, and in each step Bullet calls back into beforeStep, which drives triggers and wheels,
 * and afterStep, which compares overlaps and contacts with the step before and queues events. The
 * queued events reach the callbacks after the last step. Actors, joints and wheels belong to the
 * scene, while pair sets, event lists and the height field list refer to actors and shapes by
 * address, so releaseActor has to clear those before it deletes. Ray and overlap queries take
 * candidates from the broadphase and then test shape by shape.
 */
#include "platform/physics/PhysicsScene.h"

#include "base/core/Log.h"
#include "platform/physics/D6Constraint.h"
#include "platform/physics/HeightFieldShape.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsConversions.h"
#include "platform/physics/PhysicsD6Joint.h"
#include "platform/physics/PhysicsSdk.h"
#include "platform/physics/PhysicsWheelShape.h"
#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {
// Also the limit of the material table: createMaterial stops at 65535 entries, so the highest
// index it hands out is 65534 and this value never names a material.
constexpr u16 NoMaterial = 0xFFFF;

// Bullet's list of dynamic and kinematic bodies: a world of mostly static actors steps
// without walking them all.
template <typename Visit>
void forEachMovableActor(btDiscreteDynamicsWorld& world, Visit visit) {
    // This is Bullet's own list, not a copy, and its size is read again on each turn: visit must
    // not add bodies to the world or remove them. The cast relies on the user pointer of each body
    // being its PhysicsActor.
    const btAlignedObjectArray<btRigidBody*>& bodies = world.getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); ++i)
        visit(*static_cast<PhysicsActor*>(bodies[i]->getUserPointer()));
}

// Puts the lower address first, so (a, b) and (b, a) give the same key in ignoredPairs and
// contactStates. Whoever looks up one of these has to build the key here.
std::pair<const PhysicsActor*, const PhysicsActor*> orderedPair(const PhysicsActor* a,
                                                                const PhysicsActor* b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Bullet takes a plain function as its tick callback, so the scene comes back through the world's
// user info, where the constructor puts it.
void beforeStepOf(btDynamicsWorld* world, btScalar) {
    static_cast<PhysicsScene*>(world->getWorldUserInfo())->beforeStep();
}

void afterStepOf(btDynamicsWorld* world, btScalar) {
    static_cast<PhysicsScene*>(world->getWorldUserInfo())->afterStep();
}
} // namespace

// Slot 0 of the material table is filled from the start with a default PhysicsMaterialDesc. It is
// the fallback of combineMaterials and the result of createMaterial when the table is full.
PhysicsScene::PhysicsScene(PhysicsSdk& sdk, const PhysicsSceneDesc& desc)
    : sdk(sdk), desc(desc), parts(std::make_unique<PhysicsWorldParts>()),
      world(std::make_unique<PhysicsWorld>(*this, *parts, profiler)), materials(1, PhysicsMaterialDesc{}) {
    world->setGravity(btVector3(desc.gravity.x, desc.gravity.y, desc.gravity.z));
    // The last argument chooses between the callback before a step and the one after it. Both
    // calls store the same user info, so the second does not disturb the first.
    world->setInternalTickCallback(beforeStepOf, this, true);
    world->setInternalTickCallback(afterStepOf, this, false);
    // Penetration is always resolved by a separate position correction, which adds no
    // velocity: a rebound keeps exactly what restitution gives it.
    world->getSolverInfo().m_splitImpulsePenetrationThreshold = 0.0f;
    // Only moving bodies need new bounds each step; every pose set from outside refreshes
    // its body's bounds at once.
    world->setForceUpdateAllAabbs(false);
    // Two fixed friction directions per contact, kept while the contact lives: a resting
    // contact's friction does not turn with the small velocities left by the solver, and
    // the world's friction anchoring steers along the same directions every step.
    world->getSolverInfo().m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS |
                                           SOLVER_ENABLE_FRICTION_DIRECTION_CACHING |
                                           SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION;
}

PhysicsScene::~PhysicsScene() {
    // Joints go before actors, so their constraints leave the world while both bodies still exist.
    // Each release takes its entry out of the list, which is what ends these loops.
    while (!joints.empty())
        releaseJoint(joints.back());
    while (!actors.empty())
        releaseActor(actors.back());
    // The world goes last because releaseJoint and releaseActor still take constraints and bodies
    // out of it.
    world.reset();
}

void PhysicsScene::getTiming(f32& fixedTimeStep, u32& maxSubSteps) const {
    fixedTimeStep = desc.fixedTimeStep;
    maxSubSteps = desc.maxSubSteps;
}

// Runs no step itself. A second call before fetchResults is ignored, so its time is not added to
// the first. Zero, negative or non-finite time still arms fetchResults, with no steps to run.
void PhysicsScene::simulate(f32 seconds) {
    if (simulating) return;
    simulating = true;
    // Whole steps only: the caller hands over a multiple of the step, which rounding
    // turns back into its count even where f32 products miss it by an ulp.
    const f32 steps =
        std::isfinite(seconds) && seconds > 0.0f ? std::round(seconds / desc.fixedTimeStep) : 0.0f;
    // The limit is applied as f32, before the cast, because a float beyond the range of u32 has no
    // defined conversion. With maxSubSteps 8 and time for 20 steps, 8 are run and the other 12 are
    // dropped, not carried over.
    pendingSteps = static_cast<u32>(std::min(steps, static_cast<f32>(desc.maxSubSteps)));
}

// Runs the pending steps on the calling thread and returns when they are done. Without a simulate
// before it, it returns false and changes nothing but errorCode, which is 0 on both paths.
bool PhysicsScene::fetchResults(u32& errorCode) {
    errorCode = 0;
    if (!simulating) return false;
    // Static actors neither move nor solve: only the dynamic ones are visited.
    std::vector<u8> wasActive(dynamicActors.size());
    // Bullet has one iteration count for the whole world, so the most demanding dynamic actor sets
    // it for the others too, with 4 as the least: requests of 2, 8 and 6 give 8.
    u32 iterations = 4;
    for (size_t i = 0; i < dynamicActors.size(); ++i) {
        wasActive[i] = dynamicActors[i]->getBody()->isActive();
        iterations = std::max(iterations, dynamicActors[i]->getSolverIterationCount());
    }
    world->getSolverInfo().m_numIterations = static_cast<int>(iterations);
    // Stays open to the end of the function, so the reports zone further down is entered inside it
    // and its time counts in this zone's hierarchical time.
    PhysicsProfiler::Scope zone(profiler, ProfileZoneSimulate);
    for (u32 step = 0; step < pendingSteps; ++step) {
        for (PhysicsActor* actor : dynamicActors)
            actor->beginSubStep(step, pendingSteps);
        runStep();
    }
    // Called even when no step ran, with a count of 0.
    for (PhysicsActor* actor : dynamicActors)
        actor->endSimulate(pendingSteps);
    lastStepCount = pendingSteps;
    pendingSteps = 0;
    {
        // Callbacks wait until the last step is over, when Bullet is no longer walking its bodies
        // and constraints. Triggers and contacts of all the steps come first, in step order, then
        // the breaks: a joint broken in step 1 is reported after the contacts of step 3.
        PhysicsProfiler::Scope reports(profiler, ProfileZoneReports);
        dispatchEvents();
        dispatchBreaks();
    }
    // Cleared only after the callbacks, so a simulate called from one of them is ignored.
    simulating = false;
    collectActiveTransforms(wasActive);
    return true;
}

// Kinematic bodies have taken their pose of the step: trigger volumes follow their actors.
void PhysicsScene::beforeStep() {
    // Runs inside Bullet's step, once for each fixed step, so what is recorded here describes the
    // start of this step and not the start of the whole fetch.
    forEachMovableActor(*world, [](PhysicsActor& actor) {
        actor.recordStepVelocity();
        actor.recordStepStart();
        actor.syncTriggers();
    });
    // Wheels push before the step integrates: their impulses and gravity meet in it.
    const f32 dt = desc.fixedTimeStep;
    PhysicsProfiler::Scope zone(profiler, ProfileZoneWheels);
    // Three passes instead of three calls per wheel: findGround has run for the awake wheels
    // before the first of them pushes, and support before the first drive. Merged into one loop, a
    // wheel's result would depend on its place in the list.
    forEachAwakeWheel([this](PhysicsWheelShape& wheel) { wheel.findGround(*this); });
    forEachAwakeWheel([dt](PhysicsWheelShape& wheel) { wheel.support(dt); });
    forEachAwakeWheel([dt](PhysicsWheelShape& wheel) { wheel.drive(dt); });
}

template <typename Visit>
void PhysicsScene::forEachAwakeWheel(Visit visit) {
    // Sleep is checked anew in each pass, not once per step.
    for (const std::unique_ptr<PhysicsWheelShape>& wheel : wheels)
        if (!wheel->getActor().isSleeping()) visit(*wheel);
}

// Pairs are gathered over all manifolds before anything is reported, because two actors can share
// several manifolds and a single one cannot tell that a touch has ended. The rescue comes after
// the contacts are read, since it moves bodies away from where those contacts were found.
void PhysicsScene::afterStep() {
    PhysicsProfiler::Scope zone(profiler, ProfileZoneReports);
    std::vector<ShapePair> found;
    std::vector<ContactSum> sums;
    btDispatcher* const dispatcher = world->getDispatcher();
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
        const btPersistentManifold& manifold = *dispatcher->getManifoldByIndexInternal(i);
        // An object with a user index of 0 or more stands for one trigger shape, the index being
        // the shape's place in its actor's list. Bodies with the solid shapes have a negative
        // index.
        if (manifold.getBody0()->getUserIndex() >= 0 || manifold.getBody1()->getUserIndex() >= 0)
            findTriggerPairs(manifold, found);
        else
            sumContacts(manifold, sums);
    }
    reportTriggers(found);
    reportContacts(sums);
    rescueBelowHeightFields();
    breakJoints();
}

// The filter for trigger pairs. shouldCollide cannot serve here, since it refuses a shape with any
// of the ShapeTriggerOn flags; the tests of groups, ignored pairs and disabled actors are repeated
// instead. A trigger does not meet shapes of its own actor or other triggers.
bool PhysicsScene::triggerMeets(const PhysicsActor::Shape& trigger,
                                const PhysicsActor::Shape& other) const {
    return trigger.actor != other.actor && !other.isTrigger() &&
           (other.flags & ShapeDisableCollision) == 0 && !trigger.actor->isCollisionDisabled() &&
           !other.actor->isCollisionDisabled() && masksCollide(trigger.groupMask, other.groupMask) &&
           ignoredPairs.count(orderedPair(trigger.actor, other.actor)) == 0;
}

// A trigger overlaps the shapes its points reach into.
void PhysicsScene::findTriggerPairs(const btPersistentManifold& manifold,
                                    std::vector<ShapePair>& found) const {
    const btCollisionObject* objects[2] = {manifold.getBody0(), manifold.getBody1()};
    // side is the trigger's place in the manifold, 1 - side that of the other object. Bullet may
    // list the two in either order.
    const int side = objects[0]->getUserIndex() >= 0 ? 0 : 1;
    // Two triggers do not report each other.
    if (objects[1 - side]->getUserIndex() >= 0) return;
    const auto* triggerActor = static_cast<const PhysicsActor*>(objects[side]->getUserPointer());
    const auto* otherActor = static_cast<const PhysicsActor*>(objects[1 - side]->getUserPointer());
    const PhysicsActor::Shape& trigger = triggerActor->getShapes()[objects[side]->getUserIndex()];
    for (int p = 0; p < manifold.getNumContacts(); ++p) {
        const btManifoldPoint& point = manifold.getContactPoint(p);
        // m_index0 belongs to body 0 and m_index1 to body 1, so the solid shape's index is on the
        // side opposite the trigger. An index of -1 turns into 4294967295 in the cast and is
        // dropped by the range test below.
        const u32 index = static_cast<u32>(side == 0 ? point.m_index1 : point.m_index0);
        // Bullet also keeps points for shapes that are merely close; a distance of 0 or more means
        // that nothing reaches in yet.
        if (point.getDistance() >= 0.0f || index >= otherActor->getNbShapes()) continue;
        const PhysicsActor::Shape& other = otherActor->getShapes()[index];
        const ShapePair pair(&trigger, &other);
        // One pair can have several points in a manifold and must be reported once per step.
        if (triggerMeets(trigger, other) && std::find(found.begin(), found.end(), pair) == found.end())
            found.push_back(pair);
    }
}

// Compares this step's pairs with those of the step before. If the steps find {P}, {P, Q} and {Q},
// the reports are: enter P; then stay P and enter Q; then stay Q and leave P.
void PhysicsScene::reportTriggers(const std::vector<ShapePair>& found) {
    std::set<ShapePair> now(found.begin(), found.end());
    const auto report = [this](const ShapePair& pair, u32 status) {
        // Only the trigger's flags decide what is sent. The overlap is remembered even when nobody
        // asked for the enter, so a trigger that wants only the leave still gets it.
        if ((pair.first->flags & status) != 0)
            events.push_back({true, {pair.first, pair.second}, {}, status, false});
    };
    for (const ShapePair& pair : found)
        report(pair, overlappingTriggers.count(pair) != 0 ? ShapeTriggerOnStay : ShapeTriggerOnEnter);
    for (const ShapePair& pair : overlappingTriggers)
        if (now.count(pair) == 0) report(pair, ShapeTriggerOnLeave);
    // Replaced only after both loops, which need the old set to tell enter from stay and to find
    // the pairs that are gone.
    overlappingTriggers = std::move(now);
}


void PhysicsScene::runStep() {
    // A time step with no sub-steps makes Bullet run exactly one step of that length.
    world->stepSimulation(desc.fixedTimeStep, 0, desc.fixedTimeStep);
    // Done when stepSimulation has returned, so after afterStep has made its reports. The bounds
    // are tested only where stopIfNotFinite returned false, as comparisons with NaN coordinates
    // would give no usable answer.
    forEachMovableActor(*world, [this](PhysicsActor& actor) {
        if (!actor.stopIfNotFinite()) actor.leftBounds(desc.boundsMin, desc.boundsMax);
    });
}

void PhysicsScene::collectActiveTransforms(const std::vector<u8>& wasActive) {
    activeTransforms.clear();
    for (size_t i = 0; i < dynamicActors.size(); ++i) {
        PhysicsActor* const actor = dynamicActors[i];
        // An actor that fell asleep during the steps may have moved before that, so it is listed
        // once more with its final pose. One asleep both before and after is left out.
        if (!wasActive[i] && !actor->getBody()->isActive()) continue;
        ActiveTransform transform{actor, actor->userData, {}};
        actor->getGlobalPose(transform.pose);
        activeTransforms.push_back(transform);
    }
}

// The scene owns the new actor and the caller gets a plain pointer, valid until releaseActor or
// the end of the scene. An invalid actor is destroyed here and nullptr returned, before it has
// entered the world or any list.
PhysicsActor* PhysicsScene::createActor(const PhysicsActorDesc& actorDesc) {
    auto actor = std::make_unique<PhysicsActor>(*this, actorDesc);
    if (!actor->isValid()) return nullptr;
    actor->enterWorld();
    // Keeps the address of a shape inside the actor's own list, as the trigger pairs do. That list
    // must therefore not move its shapes while the actor lives.
    for (const PhysicsActor::Shape& shape : actor->getShapes())
        if (shape.type == ShapeHeightField) heightFields.push_back(&shape);
    if (actor->isDynamic()) dynamicActors.push_back(actor.get());
    actors.push_back(actor.release());
    return actors.back();
}

// Null, an unknown actor or one already released is not in the list and is ignored; the search
// compares addresses and does not read the actor. The deletion comes last because the steps before
// it still look into the actor and its shapes.
void PhysicsScene::releaseActor(PhysicsActor* actor) {
    const auto found = std::find(actors.begin(), actors.end(), actor);
    if (found == actors.end()) return;
    actors.erase(found);
    // The erase takes it for granted that the actor is found. That holds as long as isDynamic
    // answers as it did in createActor.
    if (actor->isDynamic())
        dynamicActors.erase(std::find(dynamicActors.begin(), dynamicActors.end(), actor));
    // Wheels refer to their actor and cannot outlive it. Pointers that callers hold to these
    // wheels end here too.
    wheels.erase(std::remove_if(wheels.begin(), wheels.end(),
                                [actor](const std::unique_ptr<PhysicsWheelShape>& wheel) {
                                    return &wheel->getActor() == actor;
                                }),
                 wheels.end());
    // Bullet would keep a constraint on the freed body: its joints go dead first.
    for (PhysicsJoint* joint : joints) {
        // The joint itself is not deleted: it stays in joints, dead, until releaseJoint is called
        // for it.
        if (!joint->uses(actor)) continue;
        // A broken joint already left the world in breakJoints, so only one still simulating has a
        // constraint to remove.
        if (joint->getState() == JointStateSimulating)
            world->removeConstraint(&joint->getConstraint());
        // Comes while the actor is still alive, so that the bodies can still be reached.
        joint->wake();
        joint->setDead();
    }
    countJoints();
    countWheels();
    // Must run before the delete, since it reads the actor of the stored shapes, and some of those
    // shapes belong to the actor being released.
    forgetActor(actor);
    actor->leaveWorld();
    delete actor;
}

namespace {
bool positiveFinite(f32 value) {
    return std::isfinite(value) && value > 0.0f;
}

// Refuses numbers that would carry NaN or infinity into the body through the wheel's impulses.
// Radius and inverse wheel mass must be above 0, suspension travel may be 0, and spring, damper
// and target value need only be finite, so negative ones pass.
bool validWheel(const WheelShapeDesc& d) {
    return positiveFinite(d.radius) && positiveFinite(d.inverseWheelMass) &&
           std::isfinite(d.suspensionTravel) && d.suspensionTravel >= 0.0f &&
           isFinite(d.localPosition) && std::isfinite(d.spring) && std::isfinite(d.damper) &&
           std::isfinite(d.targetValue);
}
} // namespace

PhysicsWheelShape* PhysicsScene::createWheelShape(PhysicsActor* actor, const WheelShapeDesc& d) {
    // A wheel works by pushing its actor, so static and kinematic actors, which impulses do not
    // move, are refused along with null.
    if (actor == nullptr || !actor->isDynamic() || actor->isKinematic() || !validWheel(d)) {
        Log::getInstance()
            .writeText("Physics: refused a wheel shape for actor '")
            .writeText(actor != nullptr ? actor->getName().c_str() : "")
            .writeText("'\n");
        return nullptr;
    }
    // The list holds pointers, so the returned address stays good when the list grows. It ends
    // with releaseWheelShape or with the release of the actor.
    wheels.push_back(std::make_unique<PhysicsWheelShape>(*actor, d));
    countWheels();
    return wheels.back().get();
}

// Null or a wheel that is no longer listed matches nothing and leaves the list as it is.
void PhysicsScene::releaseWheelShape(PhysicsWheelShape* wheel) {
    wheels.erase(std::remove_if(wheels.begin(), wheels.end(),
                                [wheel](const std::unique_ptr<PhysicsWheelShape>& w) {
                                    return w.get() == wheel;
                                }),
                 wheels.end());
    countWheels();
}

// A released actor leaves no pair, pending event or height field behind; it reports no
// leave or end of touch.
void PhysicsScene::forgetActor(const PhysicsActor* actor) {
    // Looks through the shapes to their actor, so the shapes in the set must still exist when this
    // runs.
    const auto names = [actor](const auto& pair) {
        return pair.first->actor == actor || pair.second->actor == actor;
    };
    std::erase_if(overlappingTriggers, names);
    std::erase_if(contactStates, [actor](const auto& entry) {
        return entry.first.first == actor || entry.first.second == actor;
    });
    std::erase_if(ignoredPairs,
                  [actor](const ActorPair& pair) { return pair.first == actor || pair.second == actor; });
    std::erase_if(heightFields,
                  [actor](const PhysicsActor::Shape* shape) { return shape->actor == actor; });
    // Events are marked and not erased, because this may be called from a callback while
    // dispatchEvents walks the list by index; erasing would shift the entries under it. The
    // event's kind is checked before its shapes, as a contact event has null shapes.
    for (std::vector<StepEvent>* list : {&events, &dispatching})
        for (StepEvent& event : *list)
            if (event.pair.actors[0] == actor || event.pair.actors[1] == actor ||
                (event.trigger && (event.shapes[0]->actor == actor || event.shapes[1]->actor == actor)))
                event.dropped = true;
}

void PhysicsScene::dispatchEvents() {
    // The callbacks run over a list that nothing appends to, so the reference to the current event
    // stays good during its callback. Anything queued meanwhile would go to the other list.
    dispatching.swap(events);
    events.clear();
    for (size_t i = 0; i < dispatching.size(); ++i) {
        StepEvent& event = dispatching[i];
        // Read just before each call, since an earlier callback in this loop may have released an
        // actor that this event names.
        if (event.dropped) continue;
        // Events without a callback to take them are discarded, not kept for a later one.
        if (event.trigger && triggerCallback != nullptr)
            triggerCallback->onTrigger(*event.shapes[0], *event.shapes[1], event.status);
        else if (!event.trigger && contactCallback != nullptr)
            contactCallback->onContactNotify(event.pair, event.status);
    }
    dispatching.clear();
}

// Names the first fault it finds in the log and returns false. Addresses are compared without
// reading the actors, so even a pointer to a released actor can be looked up.
bool PhysicsScene::acceptsJoint(const PhysicsJointDesc& jointDesc) const {
    const auto known = [this](const PhysicsActor* actor) {
        // Null is allowed for one side of a joint. Two nulls fail as well, because they are equal
        // and the test for different actors comes first.
        return actor == nullptr || std::find(actors.begin(), actors.end(), actor) != actors.end();
    };
    const char* fault = nullptr;
    if (jointDesc.actors[0] == jointDesc.actors[1])
        fault = "needs two different actors";
    else if (!known(jointDesc.actors[0]) || !known(jointDesc.actors[1]))
        fault = "names an actor of no scene";
    else if (!PhysicsJoint::hasFiniteFrames(jointDesc))
        fault = "has non-finite frames";
    if (fault == nullptr) return true;
    Log::getInstance()
        .writeText("Physics: joint '")
        .writeText(jointDesc.name.c_str())
        .writeText("' not created, it ")
        .writeText(fault)
        .writeText("\n");
    return false;
}

// Takes ownership; releaseJoint deletes the joint later. Bullet's second argument switches
// collision between the joined bodies off, hence the negation.
PhysicsJoint* PhysicsScene::addJoint(std::unique_ptr<PhysicsJoint> joint) {
    world->addConstraint(&joint->getConstraint(), !joint->collidesWithin());
    joint->wake();
    joints.push_back(joint.release());
    countJoints();
    return joints.back();
}

PhysicsJoint* PhysicsScene::createFixedJoint(const PhysicsFixedJointDesc& jointDesc) {
    if (!acceptsJoint(jointDesc)) return nullptr;
    // A fixed joint is a plain PhysicsJoint with lockedD6Settings in place of settings chosen by
    // the caller.
    return addJoint(
        std::make_unique<PhysicsJoint>(*this, JointTypeFixed, jointDesc, lockedD6Settings()));
}

PhysicsD6Joint* PhysicsScene::createD6Joint(const PhysicsD6JointDesc& jointDesc) {
    if (!acceptsJoint(jointDesc)) return nullptr;
    // The cast holds because addJoint returns the very joint it was given.
    return static_cast<PhysicsD6Joint*>(addJoint(std::make_unique<PhysicsD6Joint>(*this, jointDesc)));
}

// A joint that is not in the list is ignored, so a second release of the same pointer does
// nothing.
void PhysicsScene::releaseJoint(PhysicsJoint* joint) {
    const auto found = std::find(joints.begin(), joints.end(), joint);
    if (found == joints.end()) return;
    joints.erase(found);
    // Broken joints and those whose actor was released have already left the world.
    if (joint->getState() == JointStateSimulating) world->removeConstraint(&joint->getConstraint());
    joint->wake();
    // dispatchBreaks may be walking this list when a callback releases the joint, so its events
    // are marked and stay in place.
    for (BreakEvent& event : breaks)
        if (event.joint == joint) event.dropped = true;
    delete joint;
    countJoints();
}

u32 PhysicsScene::getNbDeadJoints() const {
    return static_cast<u32>(
        std::count_if(joints.begin(), joints.end(), [](const PhysicsJoint* j) { return j->isDead(); }));
}

// Bullet takes the collision setting only when a constraint is added, so a joint in the world has
// to be removed and added again. One that is out of the world only changes its flag.
void PhysicsScene::setJointCollision(PhysicsJoint& joint, bool collide) {
    if (joint.collidesWithin() == collide) return;
    const bool inWorld = joint.getState() == JointStateSimulating;
    if (inWorld) world->removeConstraint(&joint.getConstraint());
    // The test at the top has shown that the setting differs from collide, so flipping the bit
    // gives the wanted value.
    joint.setJointFlags(joint.getJointFlags() ^ JointCollisionEnabled);
    if (inWorld) world->addConstraint(&joint.getConstraint(), !collide);
}

// After each step: a joint whose reaction went beyond a threshold leaves the world (its
// actors collide again); the others are projected back where they ask for it.
void PhysicsScene::breakJoints() {
    // Runs inside Bullet's step, so the callback is not called here: the break is queued with its
    // impulse, and dispatchBreaks reports it after the last step.
    for (PhysicsJoint* joint : joints) {
        f32 impulse = 0.0f;
        if (!joint->exceedsThresholds(impulse)) {
            joint->project();
            continue;
        }
        world->removeConstraint(&joint->getConstraint());
        // The joint stays in the list and still belongs to the scene. The changed state keeps
        // releaseJoint and releaseActor from removing the constraint a second time.
        joint->setBroken();
        joint->wake();
        breaks.push_back({joint, impulse, false});
    }
}

void PhysicsScene::dispatchBreaks() {
    // The callback may release joints, which marks their events in this list.
    for (size_t i = 0; i < breaks.size(); ++i) {
        // Without a notify callback, broken joints simply stay in the scene until someone releases
        // them.
        if (breaks[i].dropped || notifyCallback == nullptr) continue;
        PhysicsJoint* const joint = breaks[i].joint;
        // A true answer asks the scene to release the joint. dropped is read again after the call
        // because the callback may have released the joint itself, and its address could by then
        // belong to a new one.
        if (notifyCallback->onJointBreak(breaks[i].impulse, *joint) && !breaks[i].dropped)
            releaseJoint(joint);
    }
    breaks.clear();
}

// Returns the index of the new material. Free slots are used up before the table grows, so an
// index can come back with another material after its release.
u16 PhysicsScene::createMaterial(const PhysicsMaterialDesc& materialDesc) {
    // Without holes a scene of many shapes fills its table without searching it.
    if (freeMaterialSlots > 0) {
        // The search skips slot 0, which is always filled, and does not check for the end:
        // freeMaterialSlots has to match the number of holes exactly.
        const auto freeSlot = std::find(materials.begin() + 1, materials.end(), std::nullopt);
        *freeSlot = materialDesc;
        --freeMaterialSlots;
        return static_cast<u16>(freeSlot - materials.begin());
    }
    // A full table gives 0, the index of the default material, so the caller still holds an index
    // that works.
    if (materials.size() >= NoMaterial) return 0;
    materials.push_back(materialDesc);
    return static_cast<u16>(materials.size() - 1);
}

// False for an index beyond the table or a released slot; out is then left as it was.
bool PhysicsScene::getMaterial(u16 index, PhysicsMaterialDesc& out) const {
    if (index >= materials.size() || !materials[index]) return false;
    out = *materials[index];
    return true;
}

// Changes only slots in use and does not fill a released one. Slot 0 may be changed, which also
// changes the fallback for shapes whose material is gone.
void PhysicsScene::setMaterial(u16 index, const PhysicsMaterialDesc& materialDesc) {
    if (index < materials.size() && materials[index]) materials[index] = materialDesc;
}

// Slot 0 cannot be released, because combineMaterials falls back on it without looking at the
// result.
void PhysicsScene::releaseMaterial(u16 index) {
    if (index == 0 || index >= materials.size() || !materials[index]) return;
    materials[index].reset();
    ++freeMaterialSlots;
    // Cuts empty slots off the end, so the last slot is always in use. With slots 0 to 3 filled,
    // releasing 2 leaves a hole and a free count of 1; releasing 3 makes it 2, then both are cut
    // off, leaving two slots and a count of 0.
    while (materials.size() > 1 && !materials.back()) {
        materials.pop_back();
        --freeMaterialSlots;
    }
}

// Relies on releaseMaterial trimming the end: the last slot is in use, and the table is never
// empty because slot 0 stays.
u16 PhysicsScene::getHighestMaterialIndex() const {
    return static_cast<u16>(materials.size() - 1);
}

// Only ActorPairIgnore is looked at. Flags without it take the pair out of the set, and the order
// of a and b makes no difference.
void PhysicsScene::setActorPairFlags(PhysicsActor* a, PhysicsActor* b, u32 flags) {
    if ((flags & ActorPairIgnore) != 0)
        ignoredPairs.insert(orderedPair(a, b));
    else
        ignoredPairs.erase(orderedPair(a, b));
}

u32 PhysicsScene::getActorPairFlags(PhysicsActor* a, PhysicsActor* b) const {
    return ignoredPairs.count(orderedPair(a, b)) != 0 ? u32{ActorPairIgnore} : 0u;
}

// The filter for solid contacts. Either side can refuse: one disabled actor, one shape that is a
// trigger or has collision off, group masks that do not meet, or an ignored pair. Overlaps with
// triggers are judged by triggerMeets instead.
bool PhysicsScene::shouldCollide(const PhysicsActor* a, u32 shapeA, const PhysicsActor* b,
                                 u32 shapeB) const {
    constexpr u32 noContact =
        ShapeDisableCollision | ShapeTriggerOnEnter | ShapeTriggerOnLeave | ShapeTriggerOnStay;
    const PhysicsActor::Shape& sa = a->getShapes()[shapeA];
    const PhysicsActor::Shape& sb = b->getShapes()[shapeB];
    return !a->isCollisionDisabled() && !b->isCollisionDisabled() &&
           ((sa.flags | sb.flags) & noContact) == 0 && masksCollide(sa.groupMask, sb.groupMask) &&
           ignoredPairs.count(orderedPair(a, b)) == 0;
}

void PhysicsScene::combineMaterials(const PhysicsActor::Shape& a, u32 partA,
                                    const PhysicsActor::Shape& b, u32 partB, bool sliding,
                                    f32& friction, f32& restitution) const {
    PhysicsMaterialDesc ma, mb;
    // A shape may still name a material that has been released; it then takes the one in slot 0.
    if (!getMaterial(a.getMaterial(partA), ma)) getMaterial(0, ma);
    if (!getMaterial(b.getMaterial(partB), mb)) getMaterial(0, mb);
    // Plain averages of the two sides: static frictions of 0.5 and 0.9 give 0.7. sliding switches
    // to the dynamic values and does not affect restitution.
    friction = sliding ? 0.5f * (ma.dynamicFriction + mb.dynamicFriction)
                       : 0.5f * (ma.staticFriction + mb.staticFriction);
    restitution = 0.5f * (ma.restitution + mb.restitution);
}

namespace {
// Contacts closer than this count as touching for contact reports.
constexpr btScalar TouchDistance = 0.01f;
// Rays end here at the latest: far beyond the world bounds, still exact in f32.
constexpr f32 MaxRayLength = 1e6f;

Vector3 toVector(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}

// An actor that asks for no reports has no say in the threshold. With A at 100 and B at 10, the
// result is 100 if only A has report flags and 10 if both have.
f32 pairThreshold(const PhysicsActor& a, const PhysicsActor& b) {
    if (a.getContactReportFlags() == 0) return b.getContactReportThreshold();
    if (b.getContactReportFlags() == 0) return a.getContactReportThreshold();
    return std::min(a.getContactReportThreshold(), b.getContactReportThreshold());
}
} // namespace

// Touching pairs of the step with the forces the solver put on their first actor.
void PhysicsScene::sumContacts(const btPersistentManifold& manifold,
                               std::vector<ContactSum>& sums) const {
    auto* a = static_cast<PhysicsActor*>(manifold.getBody0()->getUserPointer());
    auto* b = static_cast<PhysicsActor*>(manifold.getBody1()->getUserPointer());
    // Nothing is summed unless at least one of the two asks for reports, which saves the search
    // for the rest.
    if ((a->getContactReportFlags() | b->getContactReportFlags()) == 0 || a == b) return;
    // Other manifolds of the same two actors may list them the other way round. They add to one
    // sum, which keeps the order in which the pair was first met.
    auto sum = std::find_if(sums.begin(), sums.end(), [a, b](const ContactSum& s) {
        return (s.pair.actors[0] == a && s.pair.actors[1] == b) ||
               (s.pair.actors[0] == b && s.pair.actors[1] == a);
    });
    if (sum == sums.end())
        sum = sums.insert(sums.end(), {{{a, b}, {false, false}, {0, 0, 0}, {0, 0, 0}}, false});
    // Turns impulses into forces: an impulse of 2 in a step of 0.02 is a force of 100. In a
    // manifold that lists the actors in reverse, the normal points the other way, and the minus
    // sign turns its share back onto the sum's first actor.
    const btScalar toForce = (sum->pair.actors[0] == a ? 1.0f : -1.0f) / desc.fixedTimeStep;
    btVector3 normal(0.0f, 0.0f, 0.0f), friction(0.0f, 0.0f, 0.0f);
    for (int p = 0; p < manifold.getNumContacts(); ++p) {
        const btManifoldPoint& point = manifold.getContactPoint(p);
        // Points farther apart than this neither count as touching nor add force. A pair with no
        // other points keeps touching false, and reportContacts passes over it.
        if (point.getDistance() > TouchDistance) continue;
        sum->touching = true;
        normal += point.m_normalWorldOnB * point.m_appliedImpulse;
        friction += point.m_lateralFrictionDir1 * point.m_appliedImpulseLateral1 +
                    point.m_lateralFrictionDir2 * point.m_appliedImpulseLateral2;
    }
    sum->pair.sumNormalForce = toVector(toBt(sum->pair.sumNormalForce) + normal * toForce);
    sum->pair.sumFrictionForce = toVector(toBt(sum->pair.sumFrictionForce) + friction * toForce);
}

// Works out the changes for each pair from its state one step earlier. With a threshold of 100 and
// forces of 50, 150, 150 and 80 in four steps, the first reports the start of touch, the second
// the start of the threshold force, the third only that it lasts, and the fourth its end.
void PhysicsScene::reportContacts(std::vector<ContactSum>& sums) {
    std::map<ActorPair, ContactState> now;
    for (ContactSum& sum : sums) {
        if (!sum.touching) continue;
        const PhysicsActor& a = *sum.pair.actors[0];
        const PhysicsActor& b = *sum.pair.actors[1];
        // The ordered key is for the lookup only; the event keeps the actor order of the sum,
        // which its forces refer to.
        const ActorPair key = orderedPair(&a, &b);
        const auto found = contactStates.find(key);
        const ContactState before = found != contactStates.end() ? found->second : ContactState{};
        const u32 flags = a.getContactReportFlags() | b.getContactReportFlags();
        const Vector3& force = sum.pair.sumNormalForce;
        const f32 magnitude = std::sqrt(force.x * force.x + force.y * force.y + force.z * force.z);
        const ContactState state{true, magnitude > pairThreshold(a, b)};
        // Every status bit is masked with the flags of both actors together, so one actor asking
        // is enough. A status of 0 sends no event.
        u32 status = flags & ContactNotifyOnTouch;
        if (!before.touching) status |= flags & ContactNotifyOnStartTouch;
        if (state.aboveThreshold) status |= flags & ContactNotifyOnTouchForceThreshold;
        if (state.aboveThreshold && !before.aboveThreshold)
            status |= flags & ContactNotifyOnStartTouchForceThreshold;
        if (!state.aboveThreshold && before.aboveThreshold)
            status |= flags & ContactNotifyOnEndTouchForceThreshold;
        // Cleared only now, as the magnitude for the threshold was needed above even where the
        // forces are not to be passed on.
        if ((flags & ContactNotifyForces) == 0)
            sum.pair.sumNormalForce = sum.pair.sumFrictionForce = {0.0f, 0.0f, 0.0f};
        if (status != 0) events.push_back({false, {nullptr, nullptr}, sum.pair, status, false});
        now[key] = state;
    }
    // Pairs known from the last step that no longer touch. One that parted while above the
    // threshold ends both the touch and the threshold force, in a single event with zero forces.
    for (const auto& [key, state] : contactStates) {
        if (now.count(key) != 0) continue;
        const u32 flags = key.first->getContactReportFlags() | key.second->getContactReportFlags();
        u32 status = flags & ContactNotifyOnEndTouch;
        if (state.aboveThreshold) status |= flags & ContactNotifyOnEndTouchForceThreshold;
        // The map's keys are const only because orderedPair makes them so; the event needs actors
        // that can be changed.
        PhysicsContactPair pair{{const_cast<PhysicsActor*>(key.first),
                                 const_cast<PhysicsActor*>(key.second)},
                                {false, false},
                                {0.0f, 0.0f, 0.0f},
                                {0.0f, 0.0f, 0.0f}};
        if (status != 0) events.push_back({false, {nullptr, nullptr}, pair, status, false});
    }
    contactStates = std::move(now);
}

// A height field is solid below its surface: a body whose centre of mass went under it
// within a step is put back on top, its downward speed taken away.
void PhysicsScene::rescueBelowHeightFields() {
    if (heightFields.empty()) return;
    forEachMovableActor(*world, [this](PhysicsActor& actor) {
        btRigidBody& body = *actor.getBody();
        // Kinematic actors go where they are told, even below a surface, and sleeping ones have
        // not moved.
        if (actor.isKinematic() || !body.isActive()) return;
        for (const PhysicsActor::Shape* field : heightFields) {
            const btTransform fieldPose = field->actor->getShapeWorldTransform(field->index);
            // The comparison is made in the field's own space, where y is the height, so a field
            // whose actor is turned or moved works as well.
            const btVector3 center = fieldPose.invXform(body.getWorldTransform().getOrigin());
            btScalar surface;
            const auto& shape = static_cast<const HeightFieldShape&>(*field->collision);
            // Where surfaceHeight returns false, there is no surface to compare with and the body
            // is left alone.
            if (!shape.surfaceHeight(center.x(), center.z(), surface) || center.y() >= surface)
                continue;
            btVector3 low, high;
            body.getCollisionShape()->getAabb(body.getWorldTransform(), low, high);
            const btVector3 up = fieldPose.getBasis().getColumn(1);
            // How far the body's bounds reach below its origin. For an upright field with the
            // surface at 5, a centre at 4.2 and 0.5 below it, the lift is 5 - 4.2 + 0.5 = 1.3: the
            // centre ends at 5.5 and the bottom at 5.
            const btScalar below = body.getWorldTransform().getOrigin().dot(up) - low.dot(up);
            body.getWorldTransform().getOrigin() += up * (surface - center.y() + below);
            // Bullet works out the pose it gives to motion states from this transform; left
            // behind, it would still show the body under the surface.
            body.setInterpolationWorldTransform(body.getWorldTransform());
            const btScalar falling = body.getLinearVelocity().dot(up);
            // Only the part of the velocity along the field's up is removed: over an upright
            // field, (3, -10, 0) becomes (3, 0, 0). A body already rising keeps its speed.
            if (falling < 0.0f) body.setLinearVelocity(body.getLinearVelocity() - up * falling);
            // The body was moved outside the integration of the step, so its bounds and its
            // triggers have to be brought along by hand.
            world->refreshAabb(body);
            actor.syncTriggers();
        }
    });
}

namespace {
// The objects whose broadphase bounds a ray or a box meets, in the broadphase's order.
struct Candidates : btBroadphaseRayCallback {
    std::vector<const btCollisionObject*> objects;
    // Returning true keeps the search going. The ray callback derives from Bullet's box callback,
    // which is why aabbTest accepts this type.
    bool process(const btBroadphaseProxy* proxy) override {
        objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return true;
    }
};

// Builds the segment for a ray, or returns false for one that cannot be cast. The direction need
// not have unit length: (0, -2, 0) with a distance of 10 ends 10 below the origin. The negated
// comparisons also turn away NaN, and an infinite distance is cut to MaxRayLength.
bool prepareRay(const PhysicsRay& ray, f32 maxDistance, btVector3& from, btVector3& to) {
    const btScalar length = toBt(ray.direction).length();
    if (!isFinite(ray.origin) || !isFinite(ray.direction) || !(length > 0.0f) ||
        !(maxDistance > 0.0f))
        return false;
    from = toBt(ray.origin);
    to = from + toBt(ray.direction) / length * std::min(maxDistance, MaxRayLength);
    return true;
}

struct ShapeRayResult : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    // The base class does not keep the triangle of a hit, so it is noted here as each hit comes
    // in. Shapes without parts pass no shape info and give 0.
    int triangle = 0;
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool inWorld) override {
        triangle = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : 0;
        return ClosestRayResultCallback::addSingleResult(result, inWorld);
    }
};

// Where the segment from → to enters the hull through its faces (exact, without the margin
// Bullet's convex casts add), with the face's normal; false when it starts inside.
bool enterHull(const std::vector<std::array<f32, 4>>& planes, const btVector3& from,
               const btVector3& to, btScalar& fraction, btVector3& normal) {
    const btVector3 delta = to - from;
    // enter is the last crossing into a face plane, leave the first crossing out of one; the
    // segment is inside the hull between them. From x = -3 to x = 1 against faces at x = -1 and x
    // = 1, the first plane gives t = 2 / 4 = 0.5 and the second t = 1, so the hit is at 0.5, where
    // x = -1.
    btScalar enter = -1.0f, leave = 1.0f;
    for (const std::array<f32, 4>& plane : planes) {
        const btVector3 n(plane[0], plane[1], plane[2]);
        const btScalar outside = n.dot(from) + plane[3], along = n.dot(delta);
        // Parallel to this face: wholly outside it means a miss, otherwise the plane sets no
        // limit.
        if (along == 0.0f) {
            if (outside > 0.0f) return false;
            continue;
        }
        const btScalar t = -outside / along;
        if (along < 0.0f && t > enter) {
            enter = t;
            normal = n;
        } else if (along > 0.0f && t < leave) {
            leave = t;
        }
    }
    // enter is still negative if the start is not outside any plane the segment heads into. An
    // enter beyond leave means that it passes the hull by.
    if (enter < 0.0f || enter > leave) return false;
    fraction = enter;
    return true;
}

// The nearest hit of the segment on one shape. fraction bounds the search of meshes (a hit
// as far along the segment or farther is not looked for) and returns the hit's fraction.
bool hitShape(const PhysicsActor::Shape& shape, const btCollisionObject& object,
              const btVector3& from, const btVector3& to, u32 hintFlags, btScalar& fraction,
              PhysicsRaycastHit& hit) {
    const btTransform pose = shape.actor->getShapeWorldTransform(shape.index);
    btVector3 normal;
    u32 triangle;
    // Height fields and convex shapes have their own tests, made in the shape's space and with the
    // normal turned back to the world. They do not look at the incoming fraction, so a caller that
    // wants the nearest hit must still compare distances.
    if (shape.type == ShapeHeightField) {
        HeightFieldShape::RayHit fieldHit;
        if (!static_cast<const HeightFieldShape&>(*shape.collision)
                 .raycast(pose.invXform(from), pose.invXform(to), fieldHit))
            return false;
        fraction = fieldHit.fraction;
        normal = pose.getBasis() * fieldHit.normal;
        triangle = fieldHit.triangle;
    } else if (shape.type == ShapeConvex) {
        if (!enterHull(shape.facePlanes, pose.invXform(from), pose.invXform(to), fraction, normal))
            return false;
        normal = pose.getBasis() * normal;
        triangle = 0;
    } else {
        ShapeRayResult result(from, to);
        // Bullet skips hits at or beyond this fraction, which spares work in large meshes once
        // something nearer has been found.
        result.m_closestHitFraction = fraction;
        btTransform start, end;
        start.setIdentity();
        end.setIdentity();
        start.setOrigin(from);
        end.setOrigin(to);
        btCollisionWorld::rayTestSingle(start, end, const_cast<btCollisionObject*>(&object),
                                        shape.collision, pose, result);
        if (!result.hasHit()) return false;
        fraction = result.m_closestHitFraction;
        normal = result.m_hitNormalWorld.normalized();
        triangle = static_cast<u32>(result.triangle);
    }
    hit.shape = &shape;
    hit.worldImpact = toVector(from.lerp(to, fraction));
    hit.distance = fraction * (to - from).length();
    // The normal is given only when asked for, and is zero otherwise.
    hit.worldNormal = (hintFlags & (RaycastNormal | RaycastFaceNormal)) != 0 ? toVector(normal)
                                                                          : Vector3{0, 0, 0};
    hit.faceID = shape.type == ShapeConvex ? 0 : triangle;
    hit.materialIndex = shape.getMaterial(triangle);
    return true;
}

// The broadphase objects whose bounds the segment meets, handed on in the broadphase's order.
template <typename Visit>
struct RayCandidates : btBroadphaseRayCallback {
    explicit RayCandidates(Visit& visit) : visit(visit) {}
    // Hands each object on at once, without a list. visit is held by reference and has to outlive
    // the broadphase call.
    bool process(const btBroadphaseProxy* proxy) override {
        visit(*static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return true;
    }
    Visit& visit;
};

// Every shape that the segment may hit, with its object: an object carries one shape, or all
// solid shapes of its actor; the shape's groups must meet the ray's.
template <typename Visit>
void forEachRayShape(btCollisionWorld& world, const btVector3& from, const btVector3& to,
                     u32 groupsMask, Visit visit) {
    auto visitObject = [&](const btCollisionObject& object) {
        const auto* actor = static_cast<const PhysicsActor*>(object.getUserPointer());
        for (const PhysicsActor::Shape& shape : actor->getShapes()) {
            // An object with a user index stands for that one trigger shape; any other stands for
            // the actor's solid shapes. The split keeps a shape from being visited twice when both
            // objects of an actor meet the ray.
            const bool onObject = object.getUserIndex() >= 0
                                      ? static_cast<int>(shape.index) == object.getUserIndex()
                                      : !shape.isTrigger();
            // Removed shapes are still in the actor's list and have to be passed over here.
            if (onObject && !shape.removed &&
                PhysicsScene::masksCollide(shape.groupMask, groupsMask))
                visit(shape, object);
        }
    };
    RayCandidates<decltype(visitObject)> candidates(visitObject);
    const btVector3 direction = (to - from).normalized();
    for (int axis = 0; axis < 3; ++axis) {
        // Bullet's tree walk reads these fields from the callback and does not fill them in
        // itself. A zero component gets a huge inverse instead of a division by zero: (0, -1, 0)
        // gives an inverse of -1 on y, and only that axis has its sign set.
        candidates.m_rayDirectionInverse[axis] =
            direction[axis] == 0.0f ? BT_LARGE_FLOAT : 1.0f / direction[axis];
        candidates.m_signs[axis] = candidates.m_rayDirectionInverse[axis] < 0.0f;
    }
    // The length of the segment, since direction has unit length.
    candidates.m_lambda_max = direction.dot(to - from);
    world.getBroadphase()->rayTest(from, to, candidates);
}

// The hits of every shape the ray meets, nearest first.
std::vector<PhysicsRaycastHit> castRay(btCollisionWorld& world, const btVector3& from,
                                       const btVector3& to, u32 groupsMask, u32 hintFlags) {
    std::vector<PhysicsRaycastHit> hits;
    forEachRayShape(world, from, to, groupsMask,
                    [&](const PhysicsActor::Shape& shape, const btCollisionObject& object) {
                        // Starts at 1 for every shape, so a hit on one does not shorten the search
                        // on the next.
                        btScalar fraction = 1.0f;
                        PhysicsRaycastHit hit;
                        if (hitShape(shape, object, from, to, hintFlags, fraction, hit))
                            hits.push_back(hit);
                    });
    // A stable sort leaves hits at equal distance in broadphase order, which castClosestRay
    // matches by keeping the first of them.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const PhysicsRaycastHit& a, const PhysicsRaycastHit& b) {
                         return a.distance < b.distance;
                     });
    return hits;
}

// The first of the nearest hits on the shapes that accept takes, as castRay would list them:
// no list is kept, and meshes look only for hits nearer than the nearest so far.
template <typename Accept>
bool castClosestRay(btCollisionWorld& world, const btVector3& from, const btVector3& to,
                    u32 groupsMask, u32 hintFlags, Accept accept, PhysicsRaycastHit& hit) {
    bool found = false;
    btScalar nearest = 1.0f;
    forEachRayShape(world, from, to, groupsMask,
                    [&](const PhysicsActor::Shape& shape, const btCollisionObject& object) {
                        // Asked before the shape is tested: a refused shape must not shorten the
                        // search, or it would hide what lies behind it.
                        if (!accept(shape)) return;
                        // A copy, because hitShape overwrites it even for a hit that is then
                        // turned down as no nearer.
                        btScalar fraction = nearest;
                        PhysicsRaycastHit candidate;
                        // Only a strictly nearer hit replaces the one found, so the first of
                        // several at equal distance stays.
                        if (!hitShape(shape, object, from, to, hintFlags, fraction, candidate) ||
                            (found && !(candidate.distance < hit.distance)))
                            return;
                        hit = candidate;
                        nearest = fraction;
                        found = true;
                    });
    return found;
}
} // namespace

u32 PhysicsScene::raycastAllShapes(const PhysicsRay& ray, IPhysicsRaycastReport& report,
                                   u32 groupsMask, f32 maxDistance, u32 hintFlags) const {
    btVector3 from, to;
    if (!prepareRay(ray, maxDistance, from, to)) return 0;
    u32 reported = 0;
    // The hits are gathered and sorted before the first report. The count includes the hit at
    // which the report said stop: with five hits and a false on the second, the result is 2.
    for (const PhysicsRaycastHit& hit : castRay(*world, from, to, groupsMask, hintFlags)) {
        ++reported;
        if (!report.onHit(hit)) break;
    }
    return reported;
}

// When nothing is met or the ray cannot be cast, the result is nullptr and hit is left as it was.
const PhysicsActor::Shape* PhysicsScene::raycastClosestShape(const PhysicsRay& ray,
                                                             PhysicsRaycastHit& hit,
                                                             u32 groupsMask, f32 maxDistance,
                                                             u32 hintFlags) const {
    btVector3 from, to;
    if (!prepareRay(ray, maxDistance, from, to) ||
        !castClosestRay(*world, from, to, groupsMask, hintFlags,
                        [](const PhysicsActor::Shape&) { return true; }, hit))
        return nullptr;
    return hit.shape;
}

// Looks past triggers and the shapes of skip, so a ray may start inside the actor that casts it. A
// null skip leaves no actor out.
bool PhysicsScene::raycastClosestSolid(const PhysicsRay& ray, u32 groupsMask, f32 maxDistance,
                                       const PhysicsActor* skip, PhysicsRaycastHit& hit) const {
    btVector3 from, to;
    return prepareRay(ray, maxDistance, from, to) &&
           castClosestRay(*world, from, to, groupsMask,
                          RaycastShape | RaycastImpact | RaycastNormal | RaycastDistance,
                          [skip](const PhysicsActor::Shape& shape) {
                              return shape.actor != skip && !shape.isTrigger();
                          },
                          hit);
}

// Every shape of every actor whose broadphase bounds meet the box low–high, each actor once.
template <typename Visit>
void PhysicsScene::forEachQueriedShape(const btVector3& low, const btVector3& high,
                                       Visit visit) const {
    // Goes through the shapes of an actor even when only one of its objects met the box, so visit
    // has to test the bounds it is given. Triggers are included.
    Candidates candidates;
    world->getBroadphase()->aabbTest(low, high, candidates);
    std::unordered_set<const PhysicsActor*> seen;
    for (const btCollisionObject* object : candidates.objects) {
        const auto* actor = static_cast<const PhysicsActor*>(object->getUserPointer());
        // An actor can have several objects in the broadphase, its body and its triggers; without
        // this its shapes would be visited once for each.
        if (!seen.insert(actor).second) continue;
        for (const PhysicsActor::Shape& shape : actor->getShapes()) {
            if (shape.removed) continue;
            btVector3 shapeLow, shapeHigh;
            shape.collision->getAabb(actor->getShapeWorldTransform(shape.index), shapeLow,
                                     shapeHigh);
            visit(shape, shapeLow, shapeHigh);
        }
    }
}

namespace {
// The report gets one call with the whole list, and none when nothing was found. The array belongs
// to the calling query and ends with it. The count is returned even without a report.
u32 reportShapes(const std::vector<const PhysicsActor::Shape*>& found,
                 IPhysicsShapeReport* report) {
    if (!found.empty() && report != nullptr)
        report->onEvent(static_cast<u32>(found.size()), found.data());
    return static_cast<u32>(found.size());
}

// Separating axes of a world box and an oriented box (centre, half extents, axes).
bool boxesMeet(const btVector3& low, const btVector3& high, const btVector3& center,
               const btVector3& extents, const btVector3 axes[3]) {
    const btVector3 half = (high - low) * 0.5f;
    const btVector3 offset = center - (low + high) * 0.5f;
    const btVector3 world[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const auto separates = [&](const btVector3& axis) {
        // The cross product of two parallel edges is about zero and names no direction. The face
        // axes cover that case.
        if (axis.length2() < 1e-12f) return false;
        btScalar reach = 0.0f;
        for (int i = 0; i < 3; ++i)
            reach += half[i] * std::fabs(axis[i]) + extents[i] * std::fabs(axis.dot(axes[i]));
        // The axes need no unit length, since both sides grow with them alike. Boxes that just
        // touch count as meeting: half sizes of 1 and 1 with the centres 2 apart give 2 > 2, which
        // does not separate them.
        return std::fabs(offset.dot(axis)) > reach;
    };
    // Fifteen axes in all: three faces of each box and the nine cross products of their edges. One
    // that separates is enough for a no.
    for (int i = 0; i < 3; ++i) {
        if (separates(world[i]) || separates(axes[i])) return false;
        for (int j = 0; j < 3; ++j)
            if (separates(world[i].cross(axes[j]))) return false;
    }
    return true;
}
} // namespace

u32 PhysicsScene::overlapSphereShapes(const Vector3& center, f32 radius,
                                      IPhysicsShapeReport* report) const {
    // Written as a negated comparison so that a NaN radius is refused too. A radius of 0 is
    // allowed and asks about a single point.
    if (!isFinite(center) || !(radius >= 0.0f) || !std::isfinite(radius)) return 0;
    const btVector3 c = toBt(center), r(radius, radius, radius);
    std::vector<const PhysicsActor::Shape*> found;
    forEachQueriedShape(c - r, c + r,
                        [&](const PhysicsActor::Shape& shape, const btVector3& low,
                            const btVector3& high) {
                            // Clamping the centre into the bounds gives their nearest point. For
                            // bounds from 0 to 1, a centre of (2, 0.5, 0.5) and radius 1, that is
                            // (1, 0.5, 0.5), at a distance of 1, which counts. The test is against
                            // the shape's world bounds, not its exact surface.
                            btVector3 nearest = c;
                            nearest.setMax(low);
                            nearest.setMin(high);
                            if ((nearest - c).length2() <= radius * radius) found.push_back(&shape);
                        });
    return reportShapes(found, report);
}

u32 PhysicsScene::overlapOBBShapes(const Vector3& center, const Vector3& extents,
                                   const Matrix4& rotation, IPhysicsShapeReport* report) const {
    if (!isFinite(center) || !isFinite(extents) || !isFinite(rotation)) return 0;
    // The box's axes are elements 0 to 2, 4 to 6 and 8 to 10 of the matrix; its position comes
    // from center alone. Negative extents are taken as positive.
    const btVector3 axes[3] = {{rotation[0], rotation[1], rotation[2]},
                               {rotation[4], rotation[5], rotation[6]},
                               {rotation[8], rotation[9], rotation[10]}};
    const btVector3 c = toBt(center), e = toBt(extents).absolute();
    // Half the size of the world box around the turned one, for the broadphase. Extents of (1, 1,
    // 1) turned by 45 degrees about y reach about 1.41 on x and z and 1 on y. boxesMeet then sorts
    // out the shapes that lie only in its corners.
    btVector3 reach(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i)
        reach += axes[i].absolute() * e[i];
    std::vector<const PhysicsActor::Shape*> found;
    forEachQueriedShape(c - reach, c + reach,
                        [&](const PhysicsActor::Shape& shape, const btVector3& low,
                            const btVector3& high) {
                            if (boxesMeet(low, high, c, e, axes)) found.push_back(&shape);
                        });
    return reportShapes(found, report);
}

void PhysicsScene::countJoints() {
    statistics.set(SceneStatTotalJoints, static_cast<u32>(joints.size()));
    statistics.set(SceneStatDeadJoints, getNbDeadJoints());
}

void PhysicsScene::countWheels() {
    statistics.set(SceneStatTotalWheelShapes, static_cast<u32>(wheels.size()));
}

// Counts manifolds with at least one point, since Bullet also keeps empty ones for objects whose
// bounds merely overlap.
u32 PhysicsScene::countActivePairs() const {
    u32 pairs = 0;
    btDispatcher* const dispatcher = world->getDispatcher();
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i)
        if (dispatcher->getManifoldByIndexInternal(i)->getNumContacts() > 0) ++pairs;
    return pairs;
}

// Bodies that touch, directly or through others, form an island: the distinct island tags
// of the last step's moving bodies.
u32 PhysicsScene::countIslands() const {
    std::vector<int> tags;
    forEachMovableActor(*world, [&tags](const PhysicsActor& actor) {
        const int tag = actor.getBody()->getIslandTag();
        // A negative tag means that the body belongs to no island.
        if (tag >= 0) tags.push_back(tag);
    });
    // unique drops only neighbours that are equal, so the tags are sorted first: 3, 7, 3, 3
    // becomes 3, 3, 3, 7 and gives 2.
    std::sort(tags.begin(), tags.end());
    return static_cast<u32>(std::unique(tags.begin(), tags.end()) - tags.begin());
}

// Figures that change with every step are counted here, on demand; the number of wheels is kept up
// to date when wheels come and go. The result refers to the scene's own statistics, which later
// calls overwrite.
const PhysicsSceneStats2& PhysicsScene::getStats2() {
    u32 active = 0;
    forEachMovableActor(*world, [&active](const PhysicsActor& actor) {
        if (actor.isDynamic() && actor.getBody()->isActive()) ++active;
    });
    statistics.set(SceneStatActiveDynamicActors, active);
    statistics.set(SceneStatActivePairs, countActivePairs());
    statistics.set(SceneStatTotalIslands, countIslands());
    countJoints();
    return statistics.getStats2();
}

const PhysicsDebugRenderable* PhysicsScene::getDebugRenderable() {
    // Nothing is drawn, and null is returned, unless the visualization scale is above 0.
    if (!(sdk.getParameter(PhysicsParameterVisualizationScale) > 0.0f)) return nullptr;
    const auto on = [this](PhysicsParameter parameter, int mode) {
        return sdk.getParameter(parameter) > 0.0f ? mode : 0;
    };
    // The mode has to be set before drawDebug, which asks it what to draw. The returned pointer
    // belongs to the scene.
    debugRenderable.setDebugMode(
        on(PhysicsParameterVisualizeCollisionShapes, btIDebugDraw::DBG_DrawWireframe) |
        on(PhysicsParameterVisualizeJointLocalAxes, btIDebugDraw::DBG_DrawConstraints) |
        on(PhysicsParameterVisualizeJointLimits, btIDebugDraw::DBG_DrawConstraintLimits));
    world->drawDebug(debugRenderable);
    return &debugRenderable;
}
