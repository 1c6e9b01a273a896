#include "platform/physics/PhysicsScene.h"

#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr u16 NoMaterial = 0xFFFF;

// Bullet's list of dynamic and kinematic bodies: a world of mostly static actors steps
// without walking them all.
template <typename Visit>
void forEachMovableActor(btDiscreteDynamicsWorld& world, Visit visit) {
    const btAlignedObjectArray<btRigidBody*>& bodies = world.getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); ++i)
        visit(*static_cast<PhysicsActor*>(bodies[i]->getUserPointer()));
}

void recordStepVelocities(btDynamicsWorld* world, btScalar) {
    forEachMovableActor(*static_cast<btDiscreteDynamicsWorld*>(world),
                        [](PhysicsActor& actor) { actor.recordStepVelocity(); });
}
} // namespace

PhysicsScene::PhysicsScene(PhysicsSdk& sdk, const PhysicsSceneDesc& desc)
    : sdk(sdk), desc(desc), parts(std::make_unique<PhysicsWorldParts>()),
      world(std::make_unique<PhysicsWorld>(*this, *parts)), materials(1, PhysicsMaterialDesc{}) {
    world->setGravity(btVector3(desc.gravity.x, desc.gravity.y, desc.gravity.z));
    world->setInternalTickCallback(recordStepVelocities, this, true);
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
    while (!actors.empty())
        releaseActor(actors.back());
    world.reset();
}

void PhysicsScene::getTiming(f32& fixedTimeStep, u32& maxSubSteps) const {
    fixedTimeStep = desc.fixedTimeStep;
    maxSubSteps = desc.maxSubSteps;
}

void PhysicsScene::simulate(f32 seconds) {
    if (simulating) return;
    simulating = true;
    // Whole steps only: the caller hands over a multiple of the step, which rounding
    // turns back into its count even where f32 products miss it by an ulp.
    const f32 steps =
        std::isfinite(seconds) && seconds > 0.0f ? std::round(seconds / desc.fixedTimeStep) : 0.0f;
    pendingSteps = static_cast<u32>(std::min(steps, static_cast<f32>(desc.maxSubSteps)));
}

bool PhysicsScene::fetchResults(u32& errorCode) {
    errorCode = 0;
    if (!simulating) return false;
    std::vector<u8> wasActive(actors.size());
    for (size_t i = 0; i < actors.size(); ++i)
        wasActive[i] = actors[i]->isDynamic() && actors[i]->getBody()->isActive();
    u32 iterations = 4;
    for (const PhysicsActor* actor : actors)
        if (actor->isDynamic()) iterations = std::max(iterations, actor->getSolverIterationCount());
    world->getSolverInfo().m_numIterations = static_cast<int>(iterations);
    for (u32 step = 0; step < pendingSteps; ++step) {
        for (PhysicsActor* actor : actors)
            actor->beginSubStep(step, pendingSteps);
        runStep();
    }
    for (PhysicsActor* actor : actors)
        actor->endSimulate();
    lastStepCount = pendingSteps;
    pendingSteps = 0;
    simulating = false;
    collectActiveTransforms(wasActive);
    return true;
}

void PhysicsScene::runStep() {
    // A time step with no sub-steps makes Bullet run exactly one step of that length.
    world->stepSimulation(desc.fixedTimeStep, 0, desc.fixedTimeStep);
    forEachMovableActor(
        *world, [this](PhysicsActor& actor) { actor.leftBounds(desc.boundsMin, desc.boundsMax); });
}

void PhysicsScene::collectActiveTransforms(const std::vector<u8>& wasActive) {
    activeTransforms.clear();
    for (size_t i = 0; i < actors.size(); ++i) {
        PhysicsActor* const actor = actors[i];
        if (!actor->isDynamic() || (!wasActive[i] && !actor->getBody()->isActive())) continue;
        ActiveTransform transform{actor, actor->userData, {}};
        actor->getGlobalPose(transform.pose);
        activeTransforms.push_back(transform);
    }
}

PhysicsActor* PhysicsScene::createActor(const PhysicsActorDesc& actorDesc) {
    auto actor = std::make_unique<PhysicsActor>(*this, actorDesc);
    if (!actor->isValid()) return nullptr;
    world->addRigidBody(actor->getBody());
    actors.push_back(actor.release());
    return actors.back();
}

void PhysicsScene::releaseActor(PhysicsActor* actor) {
    const auto found = std::find(actors.begin(), actors.end(), actor);
    if (found == actors.end()) return;
    actors.erase(found);
    for (auto pair = ignoredPairs.begin(); pair != ignoredPairs.end();)
        pair = pair->first == actor || pair->second == actor ? ignoredPairs.erase(pair)
                                                             : std::next(pair);
    world->removeRigidBody(actor->getBody());
    delete actor;
}

u16 PhysicsScene::createMaterial(const PhysicsMaterialDesc& materialDesc) {
    const auto freeSlot = std::find(materials.begin() + 1, materials.end(), std::nullopt);
    if (freeSlot != materials.end()) {
        *freeSlot = materialDesc;
        return static_cast<u16>(freeSlot - materials.begin());
    }
    if (materials.size() >= NoMaterial) return 0;
    materials.push_back(materialDesc);
    return static_cast<u16>(materials.size() - 1);
}

bool PhysicsScene::getMaterial(u16 index, PhysicsMaterialDesc& out) const {
    if (index >= materials.size() || !materials[index]) return false;
    out = *materials[index];
    return true;
}

void PhysicsScene::setMaterial(u16 index, const PhysicsMaterialDesc& materialDesc) {
    if (index < materials.size() && materials[index]) materials[index] = materialDesc;
}

void PhysicsScene::releaseMaterial(u16 index) {
    if (index == 0 || index >= materials.size()) return;
    materials[index].reset();
    while (materials.size() > 1 && !materials.back())
        materials.pop_back();
}

u16 PhysicsScene::getHighestMaterialIndex() const {
    return static_cast<u16>(materials.size() - 1);
}

namespace {
std::pair<const PhysicsActor*, const PhysicsActor*> orderedPair(const PhysicsActor* a,
                                                                const PhysicsActor* b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}
} // namespace

void PhysicsScene::setActorPairFlags(PhysicsActor* a, PhysicsActor* b, u32 flags) {
    if ((flags & ActorPairIgnore) != 0)
        ignoredPairs.insert(orderedPair(a, b));
    else
        ignoredPairs.erase(orderedPair(a, b));
}

u32 PhysicsScene::getActorPairFlags(PhysicsActor* a, PhysicsActor* b) const {
    return ignoredPairs.count(orderedPair(a, b)) != 0 ? u32{ActorPairIgnore} : 0u;
}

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

void PhysicsScene::combineMaterials(const PhysicsActor* a, u32 shapeA, const PhysicsActor* b,
                                    u32 shapeB, bool sliding, f32& friction,
                                    f32& restitution) const {
    PhysicsMaterialDesc ma, mb;
    if (!getMaterial(a->getShapes()[shapeA].materialIndex, ma)) getMaterial(0, ma);
    if (!getMaterial(b->getShapes()[shapeB].materialIndex, mb)) getMaterial(0, mb);
    friction = sliding ? 0.5f * (ma.dynamicFriction + mb.dynamicFriction)
                       : 0.5f * (ma.staticFriction + mb.staticFriction);
    restitution = 0.5f * (ma.restitution + mb.restitution);
}
