#include "base/physics/ScenegraphPhysicsContext.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/physics/ControllerManagerAllocator.h"
#include "base/physics/IActorMoveReport.h"
#include "base/physics/PhysicsMath.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/PhysicsSystem.h"
#include "base/scene/RawTransformGroup.h"
#include "base/scene/SceneTypes.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool isFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool refuseNonFinite(bool finite, const char* what) {
    if (finite) return false;
    Log::getInstance().writeText("Physics: refused a non-finite ").writeText(what).writeText("\n");
    return true;
}

RawTransformGroup* findGroup(u32 id) {
    Node* const node = dynamic_cast<Node*>(EntityManager::getInstance().getEntity(id));
    return node != nullptr ? RawTransformGroup::asTransformGroup(node) : nullptr;
}

// The rigid-body object of a node that still exists, when it has an actor.
PhysicsRBObject* findBody(RawTransformGroup* group) {
    if (group == nullptr) return nullptr;
    // The flag word alone can claim a body that the object does not hold.
    auto* const body = dynamic_cast<PhysicsRBObject*>(group->getPhysicsObject());
    return body != nullptr && body->getActor() != nullptr ? body : nullptr;
}

// The dynamic, non-kinematic actor of the node named by id, or null.
PhysicsActor* findDynamicActor(u32 id) {
    PhysicsRBObject* const body = findBody(findGroup(id));
    if (body == nullptr) return nullptr;
    PhysicsActor* const actor = body->getActor();
    return actor->isDynamic() && !actor->isKinematic() ? actor : nullptr;
}

template <typename T>
void eraseAll(std::vector<T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
} // namespace

ScenegraphPhysicsContext::ScenegraphPhysicsContext(PhysicsStats* stats)
    : statsOverlay(stats), controllerAllocator(std::make_unique<ControllerManagerAllocator>()) {
    // Without a started physics system there is no scene; the context then steps nothing.
    if (createPhysicsScene(scene)) scene->getTiming(fixedTimeStep, maxSubSteps);
}

ScenegraphPhysicsContext::~ScenegraphPhysicsContext() {
    fetchResults();
    for (RawTransformGroup* node : listenedNodes)
        node->removeDeleteListener(this);
    releaseQueued();
    for (PhysicsRBObject* body : bodies)
        body->detach();
    if (scene != nullptr) scene->getPhysicsSDK().releaseScene(scene);
}

void ScenegraphPhysicsContext::removeBody(PhysicsRBObject* body) {
    bodies.erase(body);
    dropQueued(body);
    releaseActor(body->getActor());
}

void ScenegraphPhysicsContext::simulate(f32 ms) {
    if (simulating || !(ms > 0.0f) || !simulationEnabled || scene == nullptr) return;
    if (!std::isfinite(ms)) {
        Log::getInstance().writeText("Physics: refused a non-finite step time\n");
        return;
    }
    f32 t = static_cast<f32>(ms * 0.001f) + stepRemainder;
    const f32 maxT = static_cast<f32>(maxSubSteps) * fixedTimeStep;
    if (t > maxT) t = maxT; // time above the limit is dropped, not carried
    simulatedMs += (t - stepRemainder) * 1000.0f;
    stepRemainder = std::fmod(t, fixedTimeStep);
    // maxSubSteps × step rounded to f32 can land an ulp below whole steps; that rounding
    // error is no time to carry, and keeping it would lose a step at the clamp.
    if (fixedTimeStep - stepRemainder < fixedTimeStep * 1e-4f) stepRemainder = 0.0f;
    scene->simulate(t - stepRemainder);
    simulating = true;
    scene->flushStream();
}

void ScenegraphPhysicsContext::fetchResults() {
    if (!simulating) return;
    u32 errorCode = 0;
    scene->fetchResults(errorCode);
    if (errorCode != 0) {
        Log::getInstance().writeText("Physics: Crash").writeText("\n");
        std::exit(1);
    }
    simulating = false;
    transformsApplied = false;
}

void ScenegraphPhysicsContext::update(f32 frameMs) {
    if (extraTimeMs > 0.0f) {
        const f32 chunk = 2.0f * static_cast<f32>(fixedTimeStep * 1000.0f);
        const u32 chunks = static_cast<u32>(extraTimeMs / chunk);
        for (u32 i = 0; i < chunks; ++i)
            runCycle(chunk * timeScale, false);
        const f32 leftover = extraTimeMs - static_cast<f32>(chunks) * chunk;
        if (leftover >= 1.0f) runCycle(timeScale * leftover, false);
        extraTimeMs = 0.0f;
    }
    runCycle(timeScale * frameMs, true);
}

void ScenegraphPhysicsContext::runCycle(f32 ms, bool frameCycle) {
    {
        ProfilerScope label(ProfilerLabelId::FetchResults);
        if (!overlappedStepping) simulate(ms);
        fetchResults();
    }
    applyCommands(frameCycle);
    if (frameCycle) {
        physicsDtMs = simulatedMs;
        simulatedMs = 0.0f;
    }
    if (overlappedStepping) simulate(ms);
}

void ScenegraphPhysicsContext::applyCommands(bool frameCycle) {
    {
        ProfilerScope label(ProfilerLabelId::PhysicsDebugRendering);
        switchDebugVisualization(frameCycle);
    }
    {
        ProfilerScope label(ProfilerLabelId::PhysicsCreateNewObjects);
        createPendingObjects();
        // Wheel shapes, script joints, then breakable pieces and their joints are created
        // here, in that order, once they exist.
    }
    {
        ProfilerScope label(ProfilerLabelId::PhysicsUpdate);
        if (scene != nullptr) {
            for (PhysicsActor* actor : scene->getActors()) {
                const auto* data = static_cast<const PhysicsUserData*>(actor->userData);
                PhysicsRBObject* const body =
                    data != nullptr ? findBody(data->getTransformGroup()) : nullptr;
                if (body != nullptr) body->applyChangedSettings();
            }
        }
        writeBackPoses();
        applyForces();
        applyVelocities();
        applyPairCollisions();
        // Wheel controls and tire functions, then script-joint limits, frames and drives.
        applyContactReports();
        // Character controllers are created, removed and stepped here.
        staticSceneChanged = false;
        syncQueuedPoses();
    }
    {
        ProfilerScope label(ProfilerLabelId::PhysicsRemoveObjects);
        // Script joints, then joints, are released here before the actors.
        releaseQueued();
        // Breakable pieces' joints and actors are released here.
    }
    if (remoteDebuggerConnectRequested) {
        connectRemoteDebugger();
        remoteDebuggerConnectRequested = false;
    }
}

void ScenegraphPhysicsContext::switchDebugVisualization(bool) {
    if (scene == nullptr) return;
    const bool wanted = renderPassFlags != nullptr && (*renderPassFlags & RenderPassPhysicsDebug);
    if (wanted) {
        scene->getPhysicsSDK().setParameter(PhysicsParameterVisualizationScale, 1.0f);
        visualizationOn = true;
        // The frame's own cycle draws the debug lines once the drawing exists.
    } else if (visualizationOn) {
        scene->getPhysicsSDK().setParameter(PhysicsParameterVisualizationScale, 0.0f);
        visualizationOn = false;
    }
}

void ScenegraphPhysicsContext::addToPhysics(RawTransformGroup* node) {
    if (node == nullptr) return;
    // Plain nodes are watched so that a node deleted while it waits is forgotten.
    if ((node->getPhysicsObject()->flags & (PhysicsObjectRigidBody | PhysicsObjectJoint)) == 0 &&
        listenedNodes.insert(node).second)
        node->addDeleteListener(this);
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    pendingAdds.push_back(node->getId());
}

std::vector<u32> ScenegraphPhysicsContext::getPendingAdds() {
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    return pendingAdds;
}

void ScenegraphPhysicsContext::createPendingObjects() {
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    // Creating a node's objects may queue more nodes: the length is read again each time.
    for (size_t i = 0; i < pendingAdds.size(); ++i) {
        RawTransformGroup* const node = findGroup(pendingAdds[i]);
        if (node == nullptr) continue;
        stopListening(node);
        auto* const body = dynamic_cast<PhysicsRBObject*>(node->getPhysicsObject());
        if (body != nullptr) body->create(*this);
    }
    pendingAdds.clear();
}

void ScenegraphPhysicsContext::stopListening(RawTransformGroup* node) {
    if (listenedNodes.erase(node) != 0) node->removeDeleteListener(this);
}

void ScenegraphPhysicsContext::onNodeDeleted(Node* node) {
    RawTransformGroup* const group = RawTransformGroup::asTransformGroup(node);
    if (group == nullptr || listenedNodes.erase(group) == 0) return;
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    pendingAdds.erase(std::remove(pendingAdds.begin(), pendingAdds.end(), node->getId()),
                      pendingAdds.end());
}

void ScenegraphPhysicsContext::writeBackPoses() {
    if (transformsApplied || scene == nullptr) return;
    transformsApplied = true;
    for (const ActiveTransform& moved : scene->getActiveTransforms()) {
        const auto* data = static_cast<const PhysicsUserData*>(moved.actor->userData);
        if (data == nullptr) continue;
        if (data->type == 0) {
            RawTransformGroup* const node = data->getTransformGroup();
            if (node == nullptr || moved.actor->isKinematic()) continue;
            if (overlappedStepping &&
                (node->getPhysicsObject()->flags & PhysicsObjectPoseSyncQueued) != 0)
                continue;
            writeBackNodePose(*node, *moved.actor, moved.pose);
        } else if (data->type == 2) {
            const auto* report = static_cast<const ActorMoveReportUserData*>(data);
            const Vector3 velocity = moved.actor->getLinearVelocity();
            report->report->onActorMoved(report->actorId, moved.pose, report->userValue,
                                         report->report->wantsVelocity ? &velocity : nullptr);
        }
    }
}

void ScenegraphPhysicsContext::writeBackNodePose(RawTransformGroup& node, PhysicsActor& actor,
                                                 const Matrix4& pose) {
    const Matrix4 world =
        extrapolatePose(pose, actor.getLinearVelocity(), actor.getAngularVelocity(), stepRemainder);
    RawTransformGroup* const parent = RawTransformGroup::asTransformGroup(node.getParent());
    if (parent == nullptr) {
        node.setLocalTransform(world, DirtyModePhysics);
        return;
    }
    // A parent scaled to nothing has no inverse: its child stays where it is.
    Matrix4 inverse;
    if (!invertAffineMatrix(parent->getWorldTransform(), inverse)) return;
    Matrix4 local;
    multiplyAffineMatrices(inverse, world, local);
    node.setLocalTransform(local, DirtyModePhysics);
}

void ScenegraphPhysicsContext::enqueueAddForce(RawTransformGroup* node, const Vector3& force,
                                               const Vector3& position, bool flag) {
    if (node == nullptr || refuseNonFinite(isFinite(force) && isFinite(position), "force")) return;
    forceCommands.push_back({node->getId(), force, position, flag, flag});
}

void ScenegraphPhysicsContext::enqueueVelocity(RawTransformGroup* node, const Vector3& velocity,
                                               bool linear) {
    if (node == nullptr || refuseNonFinite(isFinite(velocity), "velocity")) return;
    velocityCommands.push_back({node->getId(), velocity, linear});
}

void ScenegraphPhysicsContext::enqueuePairCollision(u32 entityIdA, u32 entityIdB, bool enable) {
    pairCollisionCommands.push_back({entityIdA, entityIdB, enable});
}

void ScenegraphPhysicsContext::enqueueContactReport(RawTransformGroup* node, bool on,
                                                    f32 threshold) {
    if (node == nullptr || refuseNonFinite(std::isfinite(threshold), "contact threshold")) return;
    contactReportCommands.push_back({node->getId(), on, threshold});
}

void ScenegraphPhysicsContext::applyForces() {
    for (const ForceCommand& c : forceCommands) {
        PhysicsActor* const actor = findDynamicActor(c.nodeId);
        if (actor == nullptr) continue;
        const ForceMode mode = c.impulse ? ForceModeImpulse : ForceModeForce;
        if (c.localPosition)
            actor->addForceAtLocalPos(c.force, c.position, mode, true);
        else
            actor->addForceAtPos(c.force, c.position, mode, true);
    }
    forceCommands.clear();
}

void ScenegraphPhysicsContext::applyVelocities() {
    for (const VelocityCommand& c : velocityCommands) {
        PhysicsActor* const actor = findDynamicActor(c.nodeId);
        if (actor == nullptr) continue;
        if (c.linear)
            actor->setLinearVelocity(c.velocity);
        else
            actor->setAngularVelocity(c.velocity);
    }
    velocityCommands.clear();
}

void ScenegraphPhysicsContext::applyPairCollisions() {
    for (const PairCollisionCommand& c : pairCollisionCommands) {
        PhysicsRBObject* const a = findBody(findGroup(c.entityIdA));
        PhysicsRBObject* const b = findBody(findGroup(c.entityIdB));
        if (a != nullptr && b != nullptr)
            scene->setActorPairFlags(a->getActor(), b->getActor(),
                                     c.enable ? 0u : u32{ActorPairIgnore});
    }
    pairCollisionCommands.clear();
}

void ScenegraphPhysicsContext::applyContactReports() {
    for (const ContactReportCommand& c : contactReportCommands) {
        PhysicsActor* const actor = findDynamicActor(c.nodeId);
        if (actor == nullptr) continue;
        actor->setContactReportFlags(c.on ? ContactReportFlags : 0);
        if (c.on) actor->setContactReportThreshold(c.threshold);
    }
    contactReportCommands.clear();
}

void ScenegraphPhysicsContext::enqueuePoseSync(PhysicsRBObject* object) {
    if (!simulating && !overlappedStepping)
        object->syncPose();
    else
        poseSyncQueue.push_back(object);
}

void ScenegraphPhysicsContext::enqueueJointFrameUpdate(PhysicsJointObject* object) {
    if (!simulating && !overlappedStepping)
        object->updateWorldFrame();
    else
        jointFrameQueue.push_back(object);
}

void ScenegraphPhysicsContext::dropQueued(const PhysicsRBObject* object) {
    eraseAll(poseSyncQueue, object);
}

void ScenegraphPhysicsContext::dropQueued(const PhysicsJointObject* object) {
    eraseAll(jointFrameQueue, object);
}

void ScenegraphPhysicsContext::syncQueuedPoses() {
    for (PhysicsRBObject* object : poseSyncQueue)
        object->syncPose();
    poseSyncQueue.clear();
    for (PhysicsJointObject* object : jointFrameQueue)
        object->updateWorldFrame();
    jointFrameQueue.clear();
}

void ScenegraphPhysicsContext::releaseActor(PhysicsActor* actor) {
    if (actor == nullptr || scene == nullptr) return;
    // Its user data dies with its owner: a fetch still running must not report it.
    actor->userData = nullptr;
    if (simulating)
        actorReleaseQueue.push_back(actor);
    else
        scene->releaseActor(actor);
}

void ScenegraphPhysicsContext::releaseQueued() {
    for (PhysicsActor* actor : actorReleaseQueue)
        scene->releaseActor(actor);
    actorReleaseQueue.clear();
}
