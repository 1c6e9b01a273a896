/*
 * Connects scene nodes to a physics scene: nodes become actors, simulated poses move nodes, and
 * queued requests reach the actors at a fixed point of each cycle. update runs the cycles; each
 * one steps the scene, fetches results and applies queued work, from creations through pose
 * write-back and commands to removals. In overlapped mode a cycle fetches the step that the
 * previous one started. Force, velocity, wheel and controller commands store node ids, looked up
 * again when applied, so a node may be deleted in between. The members simulating, writingBack and
 * queryDepth postpone actor releases while actors are in use.
 */
#include "base/physics/ScenegraphPhysicsContext.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/physics/DestructionPieces.h"
#include "base/physics/IActorMoveReport.h"
#include "base/physics/IContactReport.h"
#include "base/physics/IPhysicsEntityReport.h"
#include "base/physics/IRaycastReport.h"
#include "base/physics/ITriggerReport.h"
#include "base/physics/PhysicsActorBuilder.h"
#include "base/physics/PhysicsCharacterController.h"
#include "base/physics/PhysicsDebugDrawing.h"
#include "base/physics/PhysicsMeshCache.h"
#include "base/physics/PhysicsMath.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/PhysicsStats.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/IJointBreakReport.h"
#include "base/physics/ScriptJointTable.h"
#include "base/scenerender/RenderPass.h"
#include "base/scene/RawTransformGroup.h"
#include "base/scene/SceneTypes.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsControllerManager.h"
#include "platform/physics/PhysicsD6Joint.h"
#include "platform/physics/PhysicsJoint.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool isFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Returns true when the caller must give up, so it works as a guard. The first argument is the
// finished check, not the value; with "force" the log reads "Physics: refused a non-finite force".
bool refuseNonFinite(bool finite, const char* what) {
    if (finite) return false;
    Log::getInstance().writeText("Physics: refused a non-finite ").writeText(what).writeText("\n");
    return true;
}

// An entity that is not a node gives null, and dynamic_cast passes a null pointer through. Callers
// rely on this to skip commands whose node was deleted after they were queued.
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
    // Static and kinematic actors are left out because their motion does not come from forces or
    // velocities.
    return actor->isDynamic() && !actor->isKinematic() ? actor : nullptr;
}

// std::remove shifts the kept pointers forward in their old order and erase cuts off the tail, so
// duplicates go too: {a, b, a} without a becomes {b}. An absent item changes nothing.
template <typename T>
void eraseAll(std::vector<T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Works off what a queue holds now; what the work queues again waits for the next time.
template <typename T, typename Work>
void drain(std::vector<T>& queue, Work work) {
    // Moving the queue out first lets the work push to the same queue without invalidating this
    // loop. releaseActor does that when it has to postpone an actor again; walking the live queue
    // would then never end.
    const std::vector<T> queued = std::move(queue);
    // A moved-from vector is valid but not guaranteed to be empty.
    queue.clear();
    for (const T& item : queued)
        work(item);
}
} // namespace

// The helpers receive this context before the scene is created, so they cannot use the scene while
// being constructed. A created scene supplies the step length and step limit for simulate and
// reports triggers, contacts and joint breaks back to this object.
ScenegraphPhysicsContext::ScenegraphPhysicsContext(PhysicsStats* stats)
    : statsOverlay(stats), scriptJoints(std::make_unique<ScriptJointTable>(*this)),
      meshCache(std::make_unique<PhysicsMeshCache>()),
      destructionPieces(std::make_unique<DestructionPieces>(*this)),
      controllerManager(std::make_unique<PhysicsControllerManager>()) {
    // Without a started physics system there is no scene; the context then steps nothing.
    if (!createPhysicsScene(scene)) return;
    scene->getTiming(fixedTimeStep, maxSubSteps);
    scene->setUserTriggerReport(this);
    scene->setUserContactReport(this);
    scene->setUserNotify(this);
}

ScenegraphPhysicsContext::~ScenegraphPhysicsContext() {
    // A running step must end before anything is released. This also clears simulating; otherwise
    // the releases below would only queue their objects again.
    fetchResults();
    // Controllers were built with references to the scene and the controller manager, so they go
    // while both still exist.
    controllers.clear();
    // Nodes can outlive the context; one that kept the listener would call into a destroyed object
    // when it is deleted.
    for (RawTransformGroup* node : listenedNodes)
        node->removeDeleteListener(this);
    releaseQueuedJoints();
    releaseQueued();
    destructionPieces->releaseQueued();
    destructionPieces.reset();
    // Joints still held go with the scene; their user data goes here.
    scriptJoints->releaseAll();
    for (PhysicsJointObject* object : jointObjects) {
        // The data is reached through the joint, so it is deleted before the object is detached
        // from it.
        delete static_cast<PhysicsUserData*>(object->getJoint()->userData);
        object->detach();
    }
    // Objects still holding actors keep their settings; the actors go with the scene.
    for (PhysicsRBObject* body : std::vector<PhysicsRBObject*>(bodies.begin(), bodies.end()))
        releaseActorUserData(*body);
    for (PhysicsRBObject* body : bodies)
        body->detach();
    if (scene == nullptr) return;
    PhysicsSdk& sdk = scene->getPhysicsSDK();
    // The scene goes before the cached meshes, because shapes of its remaining actors can still
    // refer to them.
    sdk.releaseScene(scene);
    meshCache->releaseAll(sdk);
}

// Starts a step of whole fixed steps and carries the rest to the next call. With a fixed step of
// 0.02 s, a limit of 5 and nothing carried, 50 ms give t = 0.05: 0.04 s is simulated and 0.01 s is
// carried. With 200 ms, t is cut to 0.1 and the other 0.1 s is lost.
void ScenegraphPhysicsContext::simulate(f32 ms) {
    // The negated comparison turns NaN away here as well; only positive infinity gets as far as
    // the logged refusal below.
    if (simulating || !(ms > 0.0f) || !simulationEnabled || scene == nullptr) return;
    if (!std::isfinite(ms)) {
        Log::getInstance().writeText("Physics: refused a non-finite step time\n");
        return;
    }
    f32 t = static_cast<f32>(ms * 0.001f) + stepRemainder;
    const f32 maxT = static_cast<f32>(maxSubSteps) * fixedTimeStep;
    if (t > maxT) t = maxT; // time above the limit is dropped, not carried
    // Counts the time this call accepted, including what is only carried, since the old remainder
    // was counted when it came in. The 50 ms of the example add 50, not the 40 that are stepped.
    simulatedMs += (t - stepRemainder) * 1000.0f;
    stepRemainder = std::fmod(t, fixedTimeStep);
    // maxSubSteps × step rounded to f32 can land an ulp below whole steps; that rounding
    // error is no time to carry, and keeping it would lose a step at the clamp.
    if (fixedTimeStep - stepRemainder < fixedTimeStep * 1e-4f) stepRemainder = 0.0f;
    scene->simulate(t - stepRemainder);
    // From here until fetchResults clears it, joint and actor releases are queued and newly added
    // nodes wait.
    simulating = true;
    scene->flushStream();
}

// Does nothing unless a step is running, so the cycle and the destructor can call it without
// asking first. An error reported by the scene ends the process.
void ScenegraphPhysicsContext::fetchResults() {
    if (!simulating) return;
    u32 errorCode = 0;
    scene->fetchResults(errorCode);
    if (errorCode != 0) {
        Log::getInstance().writeText("Physics: Crash").writeText("\n");
        std::exit(1);
    }
    // Cleared only after the scene has delivered its results, so whatever a callback releases
    // during that call is still queued. The second flag lets writeBackPoses run once for these
    // results.
    simulating = false;
    transformsApplied = false;
}

// The time is worked off by the next update in cycles of its own. A negative amount reduces what
// is waiting, and update leaves a total that is not above zero alone.
void ScenegraphPhysicsContext::addExtraTime(f32 ms) {
    if (!refuseNonFinite(std::isfinite(ms), "extra time")) extraTimeMs += ms;
}

// With a scale of zero a frame's step time becomes 0, which simulate turns away: the bodies stand
// still while queued commands are still applied.
void ScenegraphPhysicsContext::setTimeScale(f32 scale) {
    if (!refuseNonFinite(std::isfinite(scale), "time scale")) timeScale = scale;
}

// Works off the extra time first, in chunks of two fixed steps, then runs the one cycle that
// belongs to the frame. With a fixed step of 20 ms a chunk is 40 ms, so 100 ms of extra time give
// two chunks and one cycle of 20 ms.
void ScenegraphPhysicsContext::update(f32 frameMs) {
    if (extraTimeMs > 0.0f) {
        // Beyond the limit a script's catch-up would stall the frame for good (and its
        // chunk count would not fit the counter): the rest is dropped, as a step drops
        // the time above its own limit.
        extraTimeMs = std::min(extraTimeMs, MaxExtraTimeMs);
        const f32 chunk = 2.0f * static_cast<f32>(fixedTimeStep * 1000.0f);
        const u32 chunks = static_cast<u32>(extraTimeMs / chunk);
        for (u32 i = 0; i < chunks; ++i)
            runCycle(chunk * timeScale, false);
        const f32 leftover = extraTimeMs - static_cast<f32>(chunks) * chunk;
        // A rest below 1 ms gets no cycle of its own and is lost when the total is cleared.
        if (leftover >= 1.0f) runCycle(timeScale * leftover, false);
        extraTimeMs = 0.0f;
    }
    runCycle(timeScale * frameMs, true);
}

// Sequential mode steps and waits inside this call, so the apply step sees the poses of this very
// step. Overlapped mode fetches the step started by the previous cycle and starts the next one
// last, so the scene can work while the rest of the frame runs; its results are one cycle old.
void ScenegraphPhysicsContext::runCycle(f32 ms, bool frameCycle) {
    {
        ProfilerScope label(ProfilerLabelId::FetchResults);
        if (!overlappedStepping) {
            // Nodes moved since the last cycle place their bodies before the step.
            syncQueuedPoses();
            simulate(ms);
        }
        fetchResults();
    }
    applyCommands(frameCycle);
    if (frameCycle) {
        // Sums the steps started since the last frame cycle, extra-time chunks included. In
        // overlapped mode the step started below counts for the next frame.
        physicsDtMs = simulatedMs;
        simulatedMs = 0.0f;
    }
    // Must stay ahead of the overlapped step, because the overlay may read the scene only while it
    // is idle.
    if (statsOverlay != nullptr && statsOverlay->visible && scene != nullptr)
        refreshPhysicsStats(*statsOverlay, *scene);
    if (overlappedStepping) simulate(ms);
}

// Runs with no step in progress, since runCycle has just fetched the results. Creation comes
// before the commands, so a force or wheel control queued in the same frame as its node already
// finds an actor; removal comes last.
void ScenegraphPhysicsContext::applyCommands(bool frameCycle) {
    {
        ProfilerScope label(ProfilerLabelId::PhysicsDebugRendering);
        switchDebugVisualization(frameCycle);
    }
    {
        ProfilerScope label(ProfilerLabelId::PhysicsCreateNewObjects);
        createPendingObjects();
        createQueuedWheels();
        scriptJoints->createQueued();
        // Wheel shapes, script joints, then breakable pieces and their joints are created
        // here, in that order, once they exist.
        destructionPieces->createQueued();
    }
    {
        ProfilerScope label(ProfilerLabelId::PhysicsUpdate);
        applyChangedSettings();
        writeBackPoses();
        applyForces();
        applyVelocities();
        applyPairCollisions();
        applyWheelControls();
        applyTireFunctions();
        // Wheel controls and tire functions, then script-joint limits, frames and drives.
        scriptJoints->applyCommands();
        applyContactReports();
        // Character controllers are created, removed and stepped here.
        createQueuedControllers();
        // Done before the update, so controllers destroyed since the last cycle are not stepped.
        forgetRemovedControllers();
        updateControllers();
        // Reset only after updateControllers has passed the flag on; clearing it earlier would
        // hide the change from the controllers.
        staticSceneChanged = false;
        syncQueuedPoses();
    }
    {
        ProfilerScope label(ProfilerLabelId::PhysicsRemoveObjects);
        // Script joints, then joints, are released here before the actors.
        scriptJoints->releaseQueued();
        releaseQueuedJoints();
        releaseQueued();
        // Breakable pieces' joints and actors are released here.
        destructionPieces->releaseQueued();
    }
    if (remoteDebuggerConnectRequested) {
        connectRemoteDebugger();
        remoteDebuggerConnectRequested = false;
    }
}

// While the pass is wanted the scale is set in each cycle; it is put back to 0 only once, on the
// change that visualizationOn remembers. Extra-time cycles do not draw, or one frame would show
// the shapes of several steps.
void ScenegraphPhysicsContext::switchDebugVisualization(bool frameCycle) {
    if (scene == nullptr) return;
    const bool wanted = renderPassFlags != nullptr && (*renderPassFlags & RenderPassPhysicsDebug);
    if (wanted) {
        scene->getPhysicsSDK().setParameter(PhysicsParameterVisualizationScale, 1.0f);
        visualizationOn = true;
        if (frameCycle) drawDebugRenderable();
    } else if (visualizationOn) {
        scene->getPhysicsSDK().setParameter(PhysicsParameterVisualizationScale, 0.0f);
        visualizationOn = false;
    }
}

// Nothing is drawn without a debug renderable or a drawing target; without a render pass the
// drawing gets a null culling body.
void ScenegraphPhysicsContext::drawDebugRenderable() {
    const PhysicsDebugRenderable* const renderable = scene->getDebugRenderable();
    if (renderable == nullptr || debugDraw == nullptr) return;
    drawPhysicsDebug(*renderable, *scene, *debugDraw,
                     renderPass != nullptr ? renderPass->camera.cullingBody : nullptr);
}

void ScenegraphPhysicsContext::applyChangedSettings() {
    // Only objects whose settings changed: an unchanged scene costs nothing here.
    const std::set<PhysicsRBObject*> changed = std::move(changedBodies);
    // A body whose settings change again while they are applied enters the emptied set and is
    // handled in the next cycle.
    changedBodies.clear();
    for (PhysicsRBObject* body : changed)
        body->applyChangedSettings();
}

// Builds the node at once when the scene is idle; otherwise the node and its children wait for
// createPendingObjects.
void ScenegraphPhysicsContext::addToPhysics(RawTransformGroup* node) {
    if (node == nullptr) return;
    // Without a scene nothing can be built: the node waits like one added during a step.
    if (!simulating && scene != nullptr) {
        createPhysicsNow(node);
        return;
    }
    queueForPhysics(node);
}

// Records the id of the node and of each transform group below it, and takes back a removal noted
// while nodes were waiting. The lock covers only the two lists; the walk over the children takes
// it again for each node.
void ScenegraphPhysicsContext::queueForPhysics(RawTransformGroup* node) {
    {
        std::lock_guard<std::recursive_mutex> lock(pendingLock);
        pendingAdds.push_back(node->getId());
        removedWhilePending.erase(node->getId());
    }
    PhysicsObject* const object = node->getPhysicsObject();
    auto* const body = dynamic_cast<PhysicsRBObject*>(object);
    // A body learns its context here. releasePhysicsObject drops its waiting id, so it needs no
    // delete listener.
    if (body != nullptr)
        body->setContext(this);
    // Plain nodes are watched so that a node deleted while it waits is forgotten.
    else if ((object->flags & (PhysicsObjectRigidBody | PhysicsObjectJoint)) == 0 &&
             listenedNodes.insert(node).second)
        node->addDeleteListener(this);
    for (u32 i = 0; i < node->getNumChildren(); ++i)
        if (RawTransformGroup* const child = RawTransformGroup::asTransformGroup(node->getChildAt(i)))
            queueForPhysics(child);
}

void ScenegraphPhysicsContext::createPhysicsNow(RawTransformGroup* node) {
    buildNow(node, {});
}

// leftOut names nodes removed while an ancestor waited; the builder gets it so that they do not
// come back with that ancestor. A node whose object is already created is skipped, so queuing it
// twice does not build it twice.
void ScenegraphPhysicsContext::buildNow(RawTransformGroup* node, const std::set<u32>& leftOut) {
    if (scene == nullptr || node->getPhysicsObject()->isCreated()) return;
    PhysicsActorBuilder(*this, leftOut).buildNode(*node, false);
    // Joints come after the whole subtree, when bodies built late in the walk exist too.
    createDeferredJoints();
}

void ScenegraphPhysicsContext::createDeferredJoints() {
    drain(jointsToCreate, [this](PhysicsJointObject* object) { object->createJoint(*this); });
}

u32 ScenegraphPhysicsContext::enqueueCreateJoint(RawTransformGroup& nodeA, RawTransformGroup& nodeB,
                                                 const ScriptJointDescription& description) {
    return scriptJoints->enqueueCreate(nodeA, nodeB, description);
}

void ScenegraphPhysicsContext::removeJoint(u32 jointIndex) {
    scriptJoints->remove(jointIndex);
}

// Takes the object out of the set and both queues that store it as a raw pointer; an entry left
// behind would be used after the object is gone.
void ScenegraphPhysicsContext::forgetJointObject(PhysicsJointObject* object) {
    jointObjects.erase(object);
    eraseAll(jointsToCreate, object);
    eraseAll(jointFrameQueue, object);
    dropPendingAdd(object->getNode()->getId());
}

// Erases each occurrence, as a node may have been queued twice. The mutex is recursive, so the
// call also works on a thread that already holds it.
void ScenegraphPhysicsContext::dropPendingAdd(u32 nodeId) {
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    std::erase(pendingAdds, nodeId);
}

// While a step runs the joint is only queued and keeps its user data, because a break event of
// that step still reads it in onJointBreak.
void ScenegraphPhysicsContext::releaseSceneJoint(PhysicsJoint* joint) {
    if (simulating) {
        jointReleaseQueue.push_back(joint);
        return;
    }
    delete static_cast<PhysicsUserData*>(joint->userData);
    joint->userData = nullptr;
    scene->releaseJoint(joint);
}

void ScenegraphPhysicsContext::releaseQueuedJoints() {
    drain(jointReleaseQueue, [this](PhysicsJoint* joint) { releaseSceneJoint(joint); });
}

// The type in the joint's user data chooses the receiver: 3 goes to the breakable pieces, 1 to the
// script listener, and anything else is ignored. Before that, the flags of the actor pair are
// cleared, so bodies that ignored each other while joined can collide again. A joint fixed to the
// world has a null actor and therefore no pair.
bool ScenegraphPhysicsContext::onJointBreak(f32 breakingImpulse, PhysicsJoint& joint) {
    PhysicsActor* actors[2];
    joint.getActors(&actors[0], &actors[1]);
    if (actors[0] != nullptr && actors[1] != nullptr) scene->setActorPairFlags(actors[0], actors[1], 0);
    const auto* const data = static_cast<const PhysicsUserData*>(joint.userData);
    if (data != nullptr && data->type == 3)
        return destructionPieces->onJointBreak(breakingImpulse, joint);
    if (data == nullptr || data->type != 1) return false;
    // The script joint leaves the context's table itself when its listener asks for it.
    const u32 index = static_cast<const JointUserData*>(data)->jointIndex;
    if (jointBreakReport != nullptr && jointBreakReport->onJointBreak(index, breakingImpulse))
        removeJoint(index);
    return false;
}

void ScenegraphPhysicsContext::removeFromPhysics(RawTransformGroup* node) {
    // A plain node still waiting for the next apply step would build its subtree there, and
    // one below a waiting node would be built with it.
    dropPendingAdd(node->getId());
    {
        std::lock_guard<std::recursive_mutex> lock(pendingLock);
        // Remembered only while something waits; with an empty list no later build could bring the
        // node back.
        if (!pendingAdds.empty()) removedWhilePending.insert(node->getId());
    }
    stopListening(node);
    node->getPhysicsObject()->release();
    for (u32 i = 0; i < node->getNumChildren(); ++i)
        if (RawTransformGroup* const child = RawTransformGroup::asTransformGroup(node->getChildAt(i)))
            removeFromPhysics(child);
}

// Returns a copy made under the lock, so the caller can walk it while more nodes are queued.
std::vector<u32> ScenegraphPhysicsContext::getPendingAdds() {
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    return pendingAdds;
}

// Holds the lock for the whole build. Building may queue nodes on the same thread, which takes the
// lock again; a plain mutex would block there.
void ScenegraphPhysicsContext::createPendingObjects() {
    std::lock_guard<std::recursive_mutex> lock(pendingLock);
    // Creating a node's objects may queue more nodes: the length is read again each time.
    for (size_t i = 0; i < pendingAdds.size(); ++i) {
        RawTransformGroup* const node = findGroup(pendingAdds[i]);
        if (node == nullptr) continue;
        stopListening(node);
        buildNow(node, removedWhilePending);
    }
    pendingAdds.clear();
    removedWhilePending.clear();
}

// Membership in the set tells whether the listener is attached, so it is removed once and
// unwatched nodes are left alone.
void ScenegraphPhysicsContext::stopListening(RawTransformGroup* node) {
    if (listenedNodes.erase(node) != 0) node->removeDeleteListener(this);
}

// The node must leave listenedNodes here, since the destructor calls each node still in that set.
// Nodes that are not watched are ignored.
void ScenegraphPhysicsContext::onNodeDeleted(Node* node) {
    RawTransformGroup* const group = RawTransformGroup::asTransformGroup(node);
    if (group == nullptr || listenedNodes.erase(group) == 0) return;
    dropPendingAdd(node->getId());
}

// Runs once for each fetched step. User data of type 0 moves its node and type 2 goes to a move
// report; other types are passed over. Kinematic bodies are skipped because there the node leads
// and the actor follows.
void ScenegraphPhysicsContext::writeBackPoses() {
    if (transformsApplied || scene == nullptr) return;
    transformsApplied = true;
    // A node moved here can let go of other bodies (a breakable shape's pieces go when it
    // moves): their actors are released after the list of moved actors has been walked.
    writingBack = true;
    for (const ActiveTransform& moved : scene->getActiveTransforms()) {
        const auto* data = static_cast<const PhysicsUserData*>(moved.actor->userData);
        if (data == nullptr) continue;
        if (data->type == 0) {
            RawTransformGroup* const node = data->getTransformGroup();
            if (node == nullptr || moved.actor->isKinematic()) continue;
            // The node may have been moved while the step ran. Its queued pose is newer than the
            // result and must not be overwritten before syncQueuedPoses hands it to the body.
            if (overlappedStepping &&
                (node->getPhysicsObject()->flags & PhysicsObjectPoseSyncQueued) != 0)
                continue;
            writeBackNodePose(*node, *moved.actor, moved.pose);
        } else if (data->type == 2) {
            const auto* report = static_cast<const ActorMoveReportUserData*>(data);
            // The report gets a pointer to this local, or null when it did not ask for the
            // velocity; the pointer is valid only during the call.
            const Vector3 velocity = moved.actor->getLinearVelocity();
            report->report->onActorMoved(report->actorId, moved.pose, report->userValue,
                                         report->report->wantsVelocity ? &velocity : nullptr);
        }
    }
    writingBack = false;
}

// The fetched pose belongs to the last whole step, so it is extrapolated by the time still carried
// in stepRemainder: at 2 units per second with 0.01 s carried, the node is placed 0.02 units
// further on. A node stores its transform relative to its parent, hence the inverse; a node
// without a parent takes the world pose directly.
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

// One flag fills both booleans of the command: true means an impulse at a point in the body's own
// space, false a force at a world point.
void ScenegraphPhysicsContext::enqueueAddForce(RawTransformGroup* node, const Vector3& force,
                                               const Vector3& position, bool flag) {
    if (node == nullptr || refuseNonFinite(isFinite(force) && isFinite(position), "force")) return;
    forceCommands.push_back({node->getId(), force, position, flag, flag});
}

// Whether the body is dynamic is decided when the command is applied, since the node may still be
// waiting to be built.
void ScenegraphPhysicsContext::enqueueVelocity(RawTransformGroup* node, const Vector3& velocity,
                                               bool linear) {
    if (node == nullptr || refuseNonFinite(isFinite(velocity), "velocity")) return;
    velocityCommands.push_back({node->getId(), velocity, linear});
}

// Neither entity needs a body yet; applyPairCollisions looks both up and drops the command when
// one of them has no actor.
void ScenegraphPhysicsContext::enqueuePairCollision(u32 entityIdA, u32 entityIdB, bool enable) {
    pairCollisionCommands.push_back({entityIdA, entityIdB, enable});
}

void ScenegraphPhysicsContext::enqueueContactReport(RawTransformGroup* node, bool on,
                                                    f32 threshold) {
    if (node == nullptr || refuseNonFinite(std::isfinite(threshold), "contact threshold")) return;
    contactReportCommands.push_back({node->getId(), on, threshold});
}

// Forces queued for the same body add up. A command whose node has no dynamic actor is dropped,
// not kept for the next cycle.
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

// Each command replaces the velocity of its kind, so the last one queued for a body wins.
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

// Enabling writes 0, which clears all flags of the pair and not just the ignore flag.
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

// The threshold is written only when reports are switched on; switching them off leaves the old
// value in the actor.
void ScenegraphPhysicsContext::applyContactReports() {
    for (const ContactReportCommand& c : contactReportCommands) {
        PhysicsActor* const actor = findDynamicActor(c.nodeId);
        if (actor == nullptr) continue;
        actor->setContactReportFlags(c.on ? ContactReportFlags : 0);
        if (c.on) actor->setContactReportThreshold(c.threshold);
    }
    contactReportCommands.clear();
}

// A node tells of its move before its new world transform exists: the sync waits for the
// next cycle (sequential) or the apply step after the running step (overlapped).
void ScenegraphPhysicsContext::enqueuePoseSync(PhysicsRBObject* object) {
    poseSyncQueue.push_back(object);
}

// A joint's frame follows its node the same way, once the node's transform exists.
void ScenegraphPhysicsContext::enqueueJointFrameUpdate(PhysicsJointObject* object) {
    jointFrameQueue.push_back(object);
}

// Lets go of a body in the order of its dependents: queued entries, wheels, script joints, user
// data and finally the actor. The queues are cleaned even for an object without an actor, as they
// hold its raw pointer or its node's id.
void ScenegraphPhysicsContext::releasePhysicsObject(PhysicsRBObject* object) {
    eraseAll(poseSyncQueue, object);
    changedBodies.erase(object);
    const u32 nodeId = object->getNode()->getId();
    dropPendingAdd(nodeId);
    dropCommandsOf(nodeId);
    // An object missing from the set has no actor to release here; a compound child only gives up
    // its shapes in the actor of its compound.
    if (bodies.erase(object) == 0) {
        if ((object->flags & PhysicsObjectCompoundChild) != 0)
            removeCompoundChildShapes(object->getNode());
        return;
    }
    PhysicsActor* const actor = object->getActor();
    forgetWheelsOf(actor);
    scriptJoints->releaseJointsOf(actor);
    // Comes before releaseActor, which may only queue the actor: without user data, events and
    // query hits on the waiting actor are no longer reported.
    releaseActorUserData(*object);
    releaseActor(actor);
}

// Works for any command type with a nodeId member. The remaining commands keep their order, which
// matters where a later one overrides an earlier one.
template <typename Command>
void eraseCommandsOf(std::vector<Command>& list, u32 nodeId) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [nodeId](const Command& c) { return c.nodeId == nodeId; }),
               list.end());
}

// Every queued record that names the node; the kinds that later bring their own lists
// (wheels, tire functions, controllers, joints) join here.
void ScenegraphPhysicsContext::dropCommandsOf(u32 nodeId) {
    eraseCommandsOf(contactReportCommands, nodeId);
    eraseCommandsOf(forceCommands, nodeId);
    eraseCommandsOf(velocityCommands, nodeId);
    eraseCommandsOf(wheelCreateCommands, nodeId);
    eraseCommandsOf(wheelPropsCommands, nodeId);
    eraseCommandsOf(tireFunctionCommands, nodeId);
}

// Drops only the waiting frame updates; the joint object stays registered, unlike in
// forgetJointObject.
void ScenegraphPhysicsContext::dropQueued(const PhysicsJointObject* object) {
    eraseAll(jointFrameQueue, object);
}

// Hands node moves to the physics side, bodies first and joint frames after them.
void ScenegraphPhysicsContext::syncQueuedPoses() {
    for (PhysicsRBObject* object : poseSyncQueue)
        object->syncPose();
    poseSyncQueue.clear();
    for (PhysicsJointObject* object : jointFrameQueue)
        object->updateWorldFrame();
    jointFrameQueue.clear();
}

// The user data of the actor and its shapes dies with its owner. Events and queries read
// a shape's data only once its actor's is there: a fetch still running reports nothing of
// the actor.
void ScenegraphPhysicsContext::releaseActorUserData(PhysicsRBObject& object) {
    PhysicsActor* const actor = object.getActor();
    if (actor == nullptr) return;
    for (const PhysicsActor::Shape& shape : actor->getShapes()) {
        delete static_cast<PhysicsUserData*>(shape.userData);
        // Reset at once, so that nobody reads or deletes the freed data through the shape
        // afterwards.
        actor->setShapeUserData(shape.index, nullptr);
    }
    delete static_cast<PhysicsUserData*>(actor->userData);
    actor->userData = nullptr;
}

// A compound child without an actor of its own is a shape of its compound's actor; the
// node is already out of its parent's list, so every body is searched for that shape.
void ScenegraphPhysicsContext::removeCompoundChildShapes(const RawTransformGroup* node) {
    for (PhysicsRBObject* const body : bodies) {
        PhysicsActor* const actor = body->getActor();
        if (actor == nullptr) continue;
        for (const PhysicsActor::Shape& shape : actor->getShapes()) {
            const auto* const data = static_cast<const PhysicsUserData*>(shape.userData);
            // The search does not stop at a match, because one child can own several shapes.
            if (data == nullptr || data->getTransformGroup() != node) continue;
            delete data;
            actor->setShapeUserData(shape.index, nullptr);
            // During a step or a pose write-back the actor must keep its shape, so the removal
            // waits for releaseQueued. The shape has already lost its data and no longer leads to
            // the node.
            if (simulating || writingBack)
                shapeRemovalQueue.emplace_back(actor, shape.index);
            else
                actor->removeShape(shape.index);
        }
    }
}

// Call it only when a scene exists. Index 0 counts as failure: it is logged and still returned, so
// the caller has to expect it.
u16 ScenegraphPhysicsContext::createMaterial(f32 restitution, f32 staticFriction,
                                             f32 dynamicFriction) {
    PhysicsMaterialDesc desc;
    desc.restitution = restitution;
    desc.staticFriction = staticFriction;
    desc.dynamicFriction = dynamicFriction;
    const u16 index = scene->createMaterial(desc);
    if (index == 0) Log::getInstance().writeText("Physics: failed to create material.\n");
    return index;
}

// Releases the actor now, or queues it while a step, a pose write-back or a query may still hold
// pointers to it.
void ScenegraphPhysicsContext::releaseActor(PhysicsActor* actor) {
    if (actor == nullptr || scene == nullptr) return;
    if (simulating || writingBack || queryDepth > 0) {
        actorReleaseQueue.push_back(actor);
        return;
    }
    // Materials and meshes are noted first, since the shapes vanish with the actor. There is one
    // entry per shape, duplicates included: three shapes with material 4 lead to three
    // releaseMaterial calls.
    std::vector<u16> materials;
    for (const PhysicsActor::Shape& shape : actor->getShapes())
        materials.push_back(shape.materialIndex);
    const PhysicsMeshCache::Meshes meshes = PhysicsMeshCache::meshesOf(*actor);
    scene->releaseActor(actor);
    // Has to follow the actor's release, because until then its own shapes still use the meshes.
    meshCache->releaseUnused(scene->getPhysicsSDK(), meshes);
    for (const u16 index : materials)
        scene->releaseMaterial(index);
}

void ScenegraphPhysicsContext::releaseQueued() {
    // Before the actors: an actor of the queue may hold one of the shapes.
    for (const auto& [actor, shape] : shapeRemovalQueue)
        actor->removeShape(shape);
    shapeRemovalQueue.clear();
    // An actor that still cannot go is queued again by releaseActor and waits for the next call.
    drain(actorReleaseQueue, [this](PhysicsActor* actor) { releaseActor(actor); });
}

namespace {
const ScenegraphPhysicsContext::PhysicsUserData* userDataOf(const PhysicsActor* actor) {
    return actor != nullptr ? static_cast<const ScenegraphPhysicsContext::PhysicsUserData*>(
                                  actor->userData)
                            : nullptr;
}

// Null for a null actor, for one without user data and for one whose data names no node, so a
// single check covers all three.
RawTransformGroup* nodeOf(const PhysicsActor* actor) {
    const auto* const data = userDataOf(actor);
    return data != nullptr ? data->getTransformGroup() : nullptr;
}

// Only type 2 data may be cast to ActorMoveReportUserData. A record without a report counts as no
// piece, so callers can use the report unchecked.
const ScenegraphPhysicsContext::ActorMoveReportUserData* pieceOf(
    const ScenegraphPhysicsContext::PhysicsUserData* data) {
    if (data == nullptr || data->type != 2) return nullptr;
    const auto* const piece = static_cast<const ScenegraphPhysicsContext::ActorMoveReportUserData*>(data);
    return piece->report != nullptr ? piece : nullptr;
}
} // namespace

// While a query reports, its callbacks may delete nodes: their actors are released once the
// outermost query has ended, so the hits still to come point at live shapes. Without user
// data, the shapes of such an actor are no longer reported.
class ScenegraphPhysicsContext::QueryScope {
public:
    explicit QueryScope(ScenegraphPhysicsContext& context) : context(context) {
        ++context.queryDepth;
    }
    // With two queries open, the inner one lowers the counter to 1 and releases nothing; the outer
    // one brings it to 0. During a step or a write-back the queue is left for the apply step.
    ~QueryScope() {
        if (--context.queryDepth == 0 && !context.simulating && !context.writingBack)
            context.releaseQueued();
    }
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;

private:
    ScenegraphPhysicsContext& context;
};

// Hands each hit of a ray to the caller's report in scene terms.
class ScenegraphPhysicsContext::RaycastReport : public IPhysicsRaycastReport {
public:
    explicit RaycastReport(IRaycastReport* report) : report(report) {}

    // A hit on a node goes straight to the caller's report. A breakable piece has no node, so its
    // own report passes the hit on, with actorId telling which piece was struck. Actors with
    // neither return true without a report.
    bool onHit(const PhysicsRaycastHit& hit) override {
        const PhysicsUserData* const data = userDataOf(hit.shape->actor);
        if (data == nullptr) return true;
        if (RawTransformGroup* const node = data->getTransformGroup())
            return report->onRaycastHit(node, hit.worldImpact, hit.distance, hit.worldNormal, -1);
        if (const ActorMoveReportUserData* const piece = pieceOf(data))
            return piece->report->onPieceRaycastHit(report, piece->actorId, piece->userValue,
                                                    hit.worldImpact, hit.distance,
                                                    hit.worldNormal);
        return true;
    }

private:
    IRaycastReport* report;
};

// Hands the shapes an overlap found to the caller's report; count is the size of the
// batch, which the scene gives in one call per query.
class ScenegraphPhysicsContext::PhysicsEntityReport : public IPhysicsShapeReport {
public:
    explicit PhysicsEntityReport(IPhysicsEntityReport* report) : report(report) {}

    // Works shape by shape, so a node touched with two shapes is reported twice. The count takes
    // in the whole batch, even shapes whose actor has no user data.
    bool onEvent(u32 n, const PhysicsActor::Shape* const* shapes) override {
        count = n;
        for (u32 i = 0; i < n; ++i) {
            const PhysicsUserData* const data = userDataOf(shapes[i]->actor);
            if (data == nullptr) continue;
            if (RawTransformGroup* const node = data->getTransformGroup())
                report->onEntity(node, -1);
            else if (const ActorMoveReportUserData* const piece = pieceOf(data))
                piece->report->onPieceEntity(report, piece->actorId, piece->userValue);
        }
        return true;
    }

    // Stays 0 if the scene never calls onEvent, and is then the result of the overlap.
    u32 count = 0;

private:
    IPhysicsEntityReport* report;
};

// With closestOnly the result is 0 or 1. The direction is checked but handed on as given, not
// normalised. A zero or NaN direction fails the comparison with 0, and a component of 1e20
// overflows when squared and makes the length infinite; these return 0 without asking the scene.
u32 ScenegraphPhysicsContext::raycast(const Vector3& origin, const Vector3& direction,
                                      IRaycastReport* report, f32 maxDistance, bool closestOnly,
                                      u32 collisionMask, bool wantFaceNormal) {
    const f32 length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    if (scene == nullptr || !(length > 0.0f) || !std::isfinite(length)) return 0;
    const u32 hints = RaycastShape | RaycastImpact | RaycastDistance |
                      (wantFaceNormal ? u32{RaycastFaceNormal} : 0u);
    const PhysicsRay ray{origin, direction};
    RaycastReport adaptor(report);
    // Opened before the query so that it covers each callback, including the direct call for the
    // closest hit.
    const QueryScope scope(*this);
    if (!closestOnly) return scene->raycastAllShapes(ray, adaptor, collisionMask, maxDistance, hints);
    PhysicsRaycastHit hit;
    if (scene->raycastClosestShape(ray, hit, collisionMask, maxDistance, hints) == nullptr) return 0;
    adaptor.onHit(hit);
    return 1;
}

u32 ScenegraphPhysicsContext::overlapSphere(const Vector3& center, f32 radius,
                                            IPhysicsEntityReport* report) {
    if (scene == nullptr) return 0;
    PhysicsEntityReport adaptor(report);
    const QueryScope scope(*this);
    scene->overlapSphereShapes(center, radius, &adaptor);
    return adaptor.count;
}

// The angles are applied about axis 2, then 1, then 0, starting from the identity. Rotations do
// not commute, so another order would turn the box differently once two angles are non-zero.
u32 ScenegraphPhysicsContext::overlapBox(const Vector3& center, const Vector3& extents,
                                         const Vector3& angles, IPhysicsEntityReport* report) {
    if (scene == nullptr) return 0;
    Matrix4 rotation;
    setIdentityMatrix4x4(rotation);
    rotateMatrixAboutAxis(rotation, 2, angles.z);
    rotateMatrixAboutAxis(rotation, 1, angles.y);
    rotateMatrixAboutAxis(rotation, 0, angles.x);
    PhysicsEntityReport adaptor(report);
    const QueryScope scope(*this);
    scene->overlapOBBShapes(center, extents, rotation, &adaptor);
    return adaptor.count;
}

// Turns a shape event into a node event. The trigger must belong to a node; the other side may be
// a node or a breakable piece. Listeners are asked in list order and the first to return true ends
// the round, so later ones do not hear of it.
void ScenegraphPhysicsContext::onTrigger(const PhysicsActor::Shape& triggerShape,
                                         const PhysicsActor::Shape& otherShape, u32 status) {
    RawTransformGroup* const triggerNode = nodeOf(triggerShape.actor);
    const PhysicsUserData* const other = userDataOf(otherShape.actor);
    if (triggerNode == nullptr || other == nullptr) return;
    const u32 flags = status & (TriggerEnter | TriggerLeave | TriggerStay);
    if (const ActorMoveReportUserData* const piece = pieceOf(other)) {
        for (ITriggerReport* const listener : triggerReports)
            if (piece->report->onPieceTrigger(listener, triggerNode, piece->actorId,
                                              piece->userValue, flags))
                return;
        return;
    }
    RawTransformGroup* const otherNode = other->getTransformGroup();
    const auto* const shapeData = static_cast<const PhysicsUserData*>(otherShape.userData);
    // An actor with a single shape stands for its node. The shapes of a compound can belong to
    // different nodes, so there the shape's own data names the node that was touched; without that
    // data the event is dropped.
    RawTransformGroup* const shapeNode =
        otherShape.actor->getNbShapes() == 1
            ? otherNode
            : (shapeData != nullptr ? shapeData->getTransformGroup() : nullptr);
    if (otherNode == nullptr || shapeNode == nullptr) return;
    for (ITriggerReport* const listener : triggerReports)
        if (listener->onTrigger(triggerNode, otherNode, shapeNode, flags, -1)) return;
}

// Translates the scene's event bits into the flags of the contact listeners; several can be set at
// once. Unlike with triggers, no listener can end the round. Both actors must belong to nodes.
void ScenegraphPhysicsContext::onContactNotify(PhysicsContactPair& pair, u32 events) {
    // Tested before the actors are looked at, since the pointer of a deleted actor must not be
    // followed.
    if (pair.isDeletedActor[0] || pair.isDeletedActor[1]) return;
    RawTransformGroup* const a = nodeOf(pair.actors[0]);
    RawTransformGroup* const b = nodeOf(pair.actors[1]);
    if (a == nullptr || b == nullptr) return;
    u32 flags = 0;
    if ((events & ContactNotifyOnStartTouch) != 0) flags |= ContactStartTouch;
    if ((events & ContactNotifyOnEndTouch) != 0) flags |= ContactEndTouch;
    if ((events & ContactNotifyOnTouch) != 0) flags |= ContactTouching;
    const Vector3 zero = {0.0f, 0.0f, 0.0f};
    for (IContactReport* const listener : contactReports)
        listener->onContact(a, b, flags, zero, pair.sumNormalForce, pair.sumFrictionForce);
}

namespace {
// Log lines use this because the node may be gone by the time a command is applied.
const char* nameOf(const RawTransformGroup* node) {
    return node != nullptr ? node->getName() : "";
}

bool allFinite(std::initializer_list<f32> values) {
    for (const f32 value : values)
        if (!std::isfinite(value)) return false;
    return true;
}

bool isFinite(const TireFunctionDesc& f) {
    return allFinite({f.extremumSlip, f.extremumValue, f.asymptoteSlip, f.asymptoteValue,
                      f.stiffnessFactor});
}
} // namespace

// Gives out the index at once although the wheel is built in the next apply step, so controls can
// be queued for it right away. A refusal returns NoWheelShape and uses up no index.
u32 ScenegraphPhysicsContext::enqueueCreateWheelShape(RawTransformGroup* node,
                                                      const Vector3& position, f32 radius,
                                                      f32 suspensionTravel, f32 spring,
                                                      f32 damper, f32 targetValue, f32 mass,
                                                      u32 collisionMask) {
    if (node == nullptr) return NoWheelShape;
    constexpr u32 dynamicBody = PhysicsObjectRigidBody | PhysicsObjectDynamic;
    // Both bits must be set; testing for a non-zero result would let a rigid body pass that is not
    // dynamic.
    if ((node->getPhysicsObject()->flags & dynamicBody) != dynamicBody) {
        Log::getInstance()
            .writeText("Physics: enqueueCreateWheelShape failed, object ")
            .writeText(nameOf(node))
            .writeText(" is not dynamic or kinematic")
            .writeText("\n");
        return NoWheelShape;
    }
    // An infinite inverse mass would make a wheel that never exists behind a valid index.
    if (!(std::isfinite(mass) && mass > 0.0f)) {
        Log::getInstance()
            .writeText("Physics: enqueueCreateWheelShape failed, object ")
            .writeText(nameOf(node))
            .writeText(" has a wheel mass that is not positive\n");
        return NoWheelShape;
    }
    if (refuseNonFinite(isFinite(position) &&
                            allFinite({radius, suspensionTravel, spring, damper, targetValue}),
                        "wheel shape"))
        return NoWheelShape;
    const u32 index = nextWheelShapeIndex++;
    // A radius of zero or less is replaced by 1 instead of being refused.
    wheelCreateCommands.push_back({node->getId(), position, radius > 0.0f ? radius : 1.0f,
                                   suspensionTravel, spring, damper, targetValue, mass,
                                   collisionMask, index});
    return index;
}

// The wheel is looked up only when the command is applied, after createQueuedWheels, so a wheel
// queued in the same frame can already be controlled.
void ScenegraphPhysicsContext::enqueueWheelControl(RawTransformGroup* node, u32 wheelIndex,
                                                   f32 motorTorque, f32 brakeTorque,
                                                   f32 steerAngle) {
    if (node == nullptr ||
        refuseNonFinite(allFinite({motorTorque, brakeTorque, steerAngle}), "wheel control"))
        return;
    wheelPropsCommands.push_back({node->getId(), wheelIndex, motorTorque, brakeTorque, steerAngle});
}

void ScenegraphPhysicsContext::enqueueTireFunction(RawTransformGroup* node, u32 wheelIndex,
                                                   bool longitudinal,
                                                   const TireFunctionDesc& function) {
    if (node == nullptr || refuseNonFinite(isFinite(function), "tire function")) return;
    tireFunctionCommands.push_back({node->getId(), wheelIndex, longitudinal, function});
}

void ScenegraphPhysicsContext::createQueuedWheels() {
    for (const WheelCreateCommand& c : wheelCreateCommands) {
        // A body without an actor cannot carry a wheel: the command is dropped.
        PhysicsRBObject* const body = findBody(findGroup(c.nodeId));
        if (body == nullptr) continue;
        WheelShapeDesc desc;
        desc.localPosition = c.position;
        desc.groupMask = c.collisionMask;
        desc.radius = c.radius;
        desc.suspensionTravel = c.suspensionTravel;
        desc.spring = c.spring;
        desc.damper = c.damper;
        desc.targetValue = c.targetValue;
        // The mass was checked to be positive when the command was queued; a mass of 20 gives
        // 0.05.
        desc.inverseWheelMass = 1.0f / c.mass;
        desc.brakeTorque = NewWheelBrakeTorque;
        PhysicsWheelShape* const wheel = scene->createWheelShape(body->getActor(), desc);
        // The index was already given out; it then stays without a wheel, and later uses of it are
        // logged as not found.
        if (wheel == nullptr) continue;
        wheelShapes[c.wheelIndex] = wheel;
        // This second table leads from an actor to its wheels, which forgetWheelsOf needs when the
        // actor goes.
        wheelShapesByActor.emplace(body->getActor(), c.wheelIndex);
    }
    wheelCreateCommands.clear();
}

// Searches by index alone; the node only supplies the name for the log line and may be null.
PhysicsWheelShape* ScenegraphPhysicsContext::findWheelShape(const RawTransformGroup* node,
                                                            u32 wheelIndex) const {
    const auto found = wheelShapes.find(wheelIndex);
    if (found != wheelShapes.end()) return found->second;
    Log::getInstance()
        .writeText("Physics: wheel shape not found, object ")
        .writeText(nameOf(node))
        .writeText(" wheelShapeIndex ")
        .writeUInt(wheelIndex)
        .writeText("\n");
    return nullptr;
}

// Each command sets all three values, so the last one queued for a wheel wins.
void ScenegraphPhysicsContext::applyWheelControls() {
    for (const WheelControlCommand& c : wheelPropsCommands) {
        PhysicsWheelShape* const wheel = findWheelShape(findGroup(c.nodeId), c.wheelIndex);
        if (wheel == nullptr) {
            Log::getInstance()
                .writeText("Physics: enqueueControlWheelShape failed, wheel shape with index ")
                .writeUInt(c.wheelIndex)
                .writeText(" doesn't exist")
                .writeText("\n");
            continue;
        }
        wheel->setMotorTorque(c.motorTorque);
        wheel->setBrakeTorque(c.brakeTorque);
        wheel->setSteerAngle(c.steerAngle);
        // A sleeping actor would not react to the new torques until something else woke it.
        wheel->getActor().wakeUp(0.4f);
    }
    wheelPropsCommands.clear();
}

// A missing wheel is logged by findWheelShape and its command is dropped with the others.
void ScenegraphPhysicsContext::applyTireFunctions() {
    for (const TireFunctionCommand& c : tireFunctionCommands) {
        PhysicsWheelShape* const wheel = findWheelShape(findGroup(c.nodeId), c.wheelIndex);
        if (wheel == nullptr) continue;
        if (c.longitudinal)
            wheel->setLongitudalTireForceFunction(c.function);
        else
            wheel->setLateralTireForceFunction(c.function);
    }
    tireFunctionCommands.clear();
}

// out keeps its old value when the wheel is not found, so the caller should set it beforehand.
void ScenegraphPhysicsContext::getWheelShapePosition(const RawTransformGroup* node,
                                                     u32 wheelIndex, Vector3& out) const {
    if (const PhysicsWheelShape* const wheel = findWheelShape(node, wheelIndex))
        out = wheel->getCenterPosition();
}

// The wheels go with their actor; their queued controls and tyre functions are dropped.
void ScenegraphPhysicsContext::forgetWheelsOf(const PhysicsActor* actor) {
    // Wheels still waiting to be created are not in this table; releasePhysicsObject drops those
    // by node id through dropCommandsOf.
    const auto [first, last] = wheelShapesByActor.equal_range(actor);
    for (auto entry = first; entry != last; ++entry) {
        const u32 index = entry->second;
        wheelShapes.erase(index);
        const auto named = [index](const auto& c) { return c.wheelIndex == index; };
        std::erase_if(wheelPropsCommands, named);
        std::erase_if(tireFunctionCommands, named);
    }
    // Erased after the loop, which is still walking this range.
    wheelShapesByActor.erase(first, last);
}

// Even a null node uses up an id; no controller is ever made for it, and findController gives
// null. Otherwise the controller is built in the next apply step.
u32 ScenegraphPhysicsContext::enqueueCreateController(RawTransformGroup* node, f32 radius,
                                                      f32 height, f32 stepOffset, f32 slopeLimit,
                                                      f32 skinWidth, u32 collisionMask,
                                                      f32 pushFactor) {
    const u32 id = nextControllerId++;
    if (node != nullptr)
        controllerCreateCommands.push_back({id, node->getId(), radius, height, stepOffset,
                                            slopeLimit, skinWidth, collisionMask, pushFactor});
    return id;
}

// Also null for an id whose creation is still queued or has failed.
PhysicsCharacterController* ScenegraphPhysicsContext::findController(u32 id) const {
    const auto found = controllers.find(id);
    return found != controllers.end() ? found->second.get() : nullptr;
}

// A creation still queued is just taken off the list. An existing controller is destroyed at once,
// but its table entry stays until forgetRemovedControllers, so a removal made while
// updateControllers walks the table does not invalidate that loop.
void ScenegraphPhysicsContext::removeController(u32 id) {
    if (std::erase_if(controllerCreateCommands,
                      [id](const ControllerCreateCommand& c) { return c.controllerId == id; }) != 0)
        return;
    PhysicsCharacterController* const controller = findController(id);
    if (controller == nullptr) return;
    controller->destroy();
    controllerRemoveList.push_back(id);
}

// Creations of nodes deleted in the meantime are dropped.
void ScenegraphPhysicsContext::createQueuedControllers() {
    for (const ControllerCreateCommand& c : controllerCreateCommands) {
        RawTransformGroup* const node = findGroup(c.nodeId);
        if (node == nullptr || scene == nullptr) continue;
        auto controller = std::make_unique<PhysicsCharacterController>(
            *controllerManager, *scene, node, c.radius, c.height, c.stepOffset, c.slopeLimit,
            c.skinWidth, c.collisionMask, c.pushFactor);
        // A controller that is not valid is deleted at the end of this pass, and its id stays
        // unknown to findController.
        if (controller->isValid()) controllers[c.controllerId] = std::move(controller);
    }
    controllerCreateCommands.clear();
}

// Erasing an id that is no longer in the table does nothing, so a repeated entry in the list has
// no effect.
void ScenegraphPhysicsContext::forgetRemovedControllers() {
    for (const u32 id : controllerRemoveList)
        controllers.erase(id);
    controllerRemoveList.clear();
}

void ScenegraphPhysicsContext::updateControllers() {
    // Returning early also keeps the profiler zone from being entered when there is nothing to
    // step.
    if (controllers.empty() || scene == nullptr) return;
    PhysicsProfiler::Scope zone(scene->getProfiler(), ProfileZoneControllers);
    for (const auto& [id, controller] : controllers)
        controller->update(staticSceneChanged);
}
