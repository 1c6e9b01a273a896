/*
 * Turns requests for pieces and joints into scene objects, straight away or through queues while
 * the context is simulating. A request gets its id first, and createActorNow or createJointNow
 * files the scene object under that id, so callers hold ids and not pointers. The user data hung
 * on an actor or joint is owned here: a release deletes it at once, while the scene object may
 * wait for releaseQueued. jointsByActor links a piece to its joints and has to be kept in step
 * with the joint map.
 */
#include "base/physics/DestructionPieces.h"

#include "base/core/Log.h"
#include "base/physics/DestructionShape.h"
#include "base/physics/IJointBreakReport.h"
#include "base/physics/PhysicsMeshCache.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsJoint.h"
#include "platform/physics/PhysicsScene.h"

#include <algorithm>

namespace {

using PieceData = ScenegraphPhysicsContext::ActorMoveReportUserData;
using JointData = ScenegraphPhysicsContext::JointBreakReportUserData;

template <typename Record>
bool dropQueued(std::vector<Record>& queue, u32 id) {
    const auto found =
        std::find_if(queue.begin(), queue.end(), [id](const Record& r) { return r.id == id; });
    if (found == queue.end()) return false;
    queue.erase(found);
    return true;
}

template <typename Object>
Object* findIn(const std::map<u32, Object*>& map, u32 id) {
    const auto found = map.find(id);
    return found != map.end() ? found->second : nullptr;
}

} // namespace

DestructionPieces::DestructionPieces(ScenegraphPhysicsContext& context) : context(context) {}

DestructionPieces::~DestructionPieces() {
    // detachPhysics clears the shape's context pointer, so a shape that outlives this object does
    // not call back into it from releasePieces.
    for (DestructionShape* const shape : std::set<DestructionShape*>(owners))
        shape->detachPhysics();
    for (const auto& [id, joint] : joints) {
        delete static_cast<JointData*>(joint->userData);
        joint->userData = nullptr;
    }
    for (const auto& [id, actor] : actors) {
        delete static_cast<PieceData*>(actor->userData);
        actor->userData = nullptr;
    }
}

u32 DestructionPieces::createDestructionActor(const PieceActorDesc& desc) {
    ActorRecord record{++nextActorId, desc, {}};
    // The caller's points may be gone when the apply step runs, so the record keeps its own copy:
    // 8 points become 24 floats. The pointer is cleared because createActorNow reads the record's
    // vector.
    record.points.assign(desc.points, desc.points + 3 * static_cast<size_t>(desc.pointCount));
    record.desc.points = nullptr;
    if (context.isSimulating())
        actorCreates.push_back(std::move(record));
    else
        createActorNow(record);
    return nextActorId;
}

// Leaves no entry in the actor map when the scene, the hull or the actor is missing. The id handed
// out earlier then stays without an actor, and findActor gives null for it.
void DestructionPieces::createActorNow(const ActorRecord& record) {
    PhysicsScene* const scene = context.getScene();
    if (scene == nullptr) return;
    const PieceActorDesc& desc = record.desc;
    PhysicsConvexMesh* const mesh = context.getMeshCache().getPointCloudConvexMesh(
        scene->getPhysicsSDK(), record.points.data(), desc.pointCount, desc.meshKey);
    if (mesh == nullptr) {
        Log::getInstance()
            .writeText("Physics: failed to create convex hull. Too many vertices or bad geometry.")
            .writeText("\n");
        return;
    }
    ShapeDesc shape;
    shape.type = ShapeConvex;
    shape.convexMesh = mesh;
    shape.materialIndex =
        context.createMaterial(desc.restitution, desc.staticFriction, desc.dynamicFriction);
    shape.skinWidth = desc.skinWidth;
    shape.name = "UnknownShape";
    shape.groupMask = CollisionMask;
    shape.density = desc.density;
    PhysicsActorDesc actorDesc;
    actorDesc.kind = ActorDynamic;
    actorDesc.globalPose = desc.pose;
    orthonormalizeMatrix(actorDesc.globalPose); // a scaled node still gives rigid pieces
    actorDesc.linearDamping = Damping;
    actorDesc.angularDamping = Damping;
    actorDesc.solverIterationCount = SolverIterations;
    actorDesc.name = "UnknownActor";
    auto* const data = new PieceData(desc.report, record.id, desc.userValue);
    actorDesc.userData = data;
    actorDesc.shapes.push_back(shape);
    PhysicsActor* const actor = scene->createActor(actorDesc);
    if (actor != nullptr) {
        actors[record.id] = actor;
        return;
    }
    // Without an actor nothing else would free the user data or give back the material made above.
    delete data;
    scene->releaseMaterial(shape.materialIndex);
}

void DestructionPieces::releaseDestructionActor(u32 id) {
    if (dropQueued(actorCreates, id)) return;
    PhysicsActor* const actor = findIn(actors, id);
    if (actor == nullptr) return;
    // The ids are copied first because releaseDestructionJoint erases from jointsByActor, which
    // would break a walk over the same range. Example: joint 7 holds pieces 2 and 3. Releasing
    // piece 2 collects 7 and drops piece 2's entries, and the joint release then removes the entry
    // under piece 3.
    std::vector<u32> held;
    for (auto [it, end] = jointsByActor.equal_range(actor); it != end; ++it)
        held.push_back(it->second);
    jointsByActor.erase(actor);
    for (const u32 joint : held) releaseDestructionJoint(joint);
    // Without user data the piece is no longer reported, even while the scene steps.
    delete static_cast<PieceData*>(actor->userData);
    actor->userData = nullptr;
    if (context.isSimulating())
        actorReleases.push_back(id);
    else
        releaseActorNow(id);
}

// An id queued twice is released once: the first pass takes it out of the map and the second finds
// nothing.
void DestructionPieces::releaseActorNow(u32 id) {
    const auto found = actors.find(id);
    if (found == actors.end()) return;
    PhysicsActor* const actor = found->second;
    actors.erase(found);
    context.releaseActor(actor);
}

u32 DestructionPieces::createDestructionJoint(const PieceJointDesc& desc) {
    JointRecord record{++nextJointId, desc};
    if (context.isSimulating())
        jointCreates.push_back(record);
    else
        createJointNow(record);
    return nextJointId;
}

void DestructionPieces::createJointNow(const JointRecord& record) {
    PhysicsScene* const scene = context.getScene();
    // Piece id 0 is never in the map, so the world side comes out as a null actor. With both ends
    // null there is nothing to hold and no joint is made.
    PhysicsActor* const a = findIn(actors, record.desc.pieces[0]);
    PhysicsActor* const b = findIn(actors, record.desc.pieces[1]);
    if (scene == nullptr || (a == nullptr && b == nullptr)) return;
    PhysicsFixedJointDesc desc;
    desc.actors[0] = a;
    desc.actors[1] = b;
    for (u32 side = 0; side < 2; ++side) {
        desc.localAnchor[side] = record.desc.localAnchor[side];
        desc.localNormal[side] = record.desc.localNormal[side];
        desc.localAxis[side] = record.desc.localAxis[side];
    }
    desc.maxForce = record.desc.maxForce;
    desc.maxTorque = record.desc.maxTorque;
    desc.name = "UnknownJoint";
    auto* const data = new JointData(record.desc.report, record.id);
    desc.userData = data;
    // The two pieces ignore each other while the joint holds them.
    if (a != nullptr && b != nullptr) scene->setActorPairFlags(a, b, ActorPairIgnore);
    PhysicsJoint* const joint = scene->createFixedJoint(desc);
    if (joint == nullptr) {
        delete data;
        // The pair flags were set before the joint was made, so a failed creation has to undo them
        // or the pieces would go on ignoring each other.
        if (a != nullptr && b != nullptr) scene->setActorPairFlags(a, b, 0);
        return;
    }
    joints[record.id] = joint;
    if (a != nullptr) jointsByActor.emplace(a, record.id);
    if (b != nullptr) jointsByActor.emplace(b, record.id);
}

void DestructionPieces::releaseDestructionJoint(u32 id) {
    if (dropQueued(jointCreates, id)) return;
    PhysicsJoint* const joint = findIn(joints, id);
    if (joint == nullptr) return;
    forgetJointOfActors(id, *joint);
    // Its shape may be gone before the queued release: a break in the running step must
    // find no report to call.
    delete static_cast<JointData*>(joint->userData);
    joint->userData = nullptr;
    if (context.isSimulating())
        jointReleases.push_back(id);
    else
        releaseJointNow(id);
}

void DestructionPieces::forgetJointOfActors(u32 id, PhysicsJoint& joint) {
    PhysicsActor* ends[2];
    joint.getActors(&ends[0], &ends[1]);
    for (PhysicsActor* const actor : ends) {
        if (actor == nullptr) continue;
        for (auto [it, end] = jointsByActor.equal_range(actor); it != end; ++it)
            if (it->second == id) {
                jointsByActor.erase(it);
                break;
            }
    }
}

void DestructionPieces::releaseJointNow(u32 id) {
    const auto found = joints.find(id);
    if (found == joints.end()) return;
    PhysicsJoint* const joint = found->second;
    joints.erase(found);
    // The ends are read while the joint still exists; clearing their pair flags lets the two
    // pieces collide again.
    PhysicsActor* ends[2];
    joint->getActors(&ends[0], &ends[1]);
    PhysicsScene* const scene = context.getScene();
    if (ends[0] != nullptr && ends[1] != nullptr) scene->setActorPairFlags(ends[0], ends[1], 0);
    scene->releaseJoint(joint);
}

void DestructionPieces::createQueued() {
    // Pieces go first since createJointNow looks up its ends in the actor map, which a queued
    // piece enters only here.
    const std::vector<ActorRecord> queuedActors = std::move(actorCreates);
    actorCreates.clear();
    for (const ActorRecord& record : queuedActors) createActorNow(record);
    const std::vector<JointRecord> queuedJoints = std::move(jointCreates);
    jointCreates.clear();
    for (const JointRecord& record : queuedJoints) createJointNow(record);
}

void DestructionPieces::releaseQueued() {
    // Joints go first because releaseJointNow still uses the actors at their ends.
    const std::vector<u32> queuedJoints = std::move(jointReleases);
    jointReleases.clear();
    for (const u32 id : queuedJoints) releaseJointNow(id);
    const std::vector<u32> queuedActors = std::move(actorReleases);
    actorReleases.clear();
    for (const u32 id : queuedActors) releaseActorNow(id);
}

bool DestructionPieces::onJointBreak(f32 breakingImpulse, PhysicsJoint& joint) {
    const auto* const data = static_cast<const JointData*>(joint.userData);
    // A joint already released has no user data, and the map check turns away one that is not
    // registered under its id.
    if (data == nullptr || findJoint(data->jointId) != &joint) return false;
    const u32 id = data->jointId;
    // The report is called before the release, so it can still look the joint up with findJoint. A
    // joint without a report is released directly.
    if (data->report == nullptr || data->report->onJointBreak(id, breakingImpulse))
        releaseDestructionJoint(id);
    return false;
}

// A piece still queued gives null, while one released during a step is found until releaseQueued
// takes it out.
PhysicsActor* DestructionPieces::findActor(u32 id) const {
    return findIn(actors, id);
}

PhysicsJoint* DestructionPieces::findJoint(u32 id) const {
    return findIn(joints, id);
}
