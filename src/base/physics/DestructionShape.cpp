/*
 * Keeps a breakable shape as separate rigid pieces held by breakable joints. createPieces makes a
 * body for each start-level chunk that has a hull, anchors the low ones to the world and joins
 * touching neighbours. Moves come back by chunk number, are queued by onActorMoved and reach the
 * geometry in update, while a broken joint is forgotten at once. pieces, actorMap and jointMap
 * mirror what was asked of the context and must change together. creationTransform is the
 * reference both for local piece poses and for deciding when moving the node rebuilds the pieces.
 */
#include "base/physics/DestructionShape.h"

#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/DestructionPhysicsObject.h"
#include "base/physics/DestructionPieces.h"
#include "base/physics/IPhysicsEntityReport.h"
#include "base/physics/IRaycastReport.h"
#include "base/physics/ITriggerReport.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/DebugDraw.h"
#include "base/scene/SceneTypes.h"
#include "base/terrain/DestructionEmitterShape.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"
#include "base/util/VectorMath.h"
#include "platform/physics/PhysicsJoint.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr f32 MoveThreshold = 0.00001f; // summed matrix difference that rebuilds the pieces
constexpr f32 PieceSkinWidth = 0.001f;

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

// A matrix that cannot be inverted, such as one with a zero scale, yields the identity.
Matrix4 inverseOf(const Matrix4& m) {
    Matrix4 inverse;
    if (!invertAffineMatrix(m, inverse)) setIdentityMatrix4x4(inverse);
    return inverse;
}

Vector3 placed(const Matrix4& m, const Vector3& p) {
    Vector3 out;
    transformPoint(p, out, m);
    return out;
}

// Takes out one entry only: an emitter added twice is fed twice and needs two removals.
void removeFirst(std::vector<IEmitterShape*>& list, IEmitterShape* emitter) {
    const auto found = std::find(list.begin(), list.end(), emitter);
    if (found != list.end()) list.erase(found);
}

void removeFirstId(std::vector<u32>& ids, u32 id) {
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found != ids.end()) ids.erase(found);
}

} // namespace

DestructionShape::DestructionShape(const char* name, DestructionGeometry* geometry)
    : BkShape(name, geometry, ScriptClassId) {
    addClassBits(EntityClassDestructionShape);
    // One record per chunk of the shared geometry, so a chunk number indexes pieces directly;
    // forgetPieces resets the records without changing the length.
    pieces.resize(geometry->getShared().getChunkCount());
    setCreationTransform(getWorldTransform());
    setPhysicsObject(new DestructionPhysicsObject(*this));
    wantsVelocity = true;
}

DestructionShape::~DestructionShape() {
    UpdateableManager::getInstance().removeUpdateable(this);
    // The emitters' particle systems dropped them when told of this node's deletion.
    breakEmitters.clear();
    collisionEmitters.clear();
    chunkDeleteEmitters.clear();
    // The pieces go now, while this shape can still answer for them.
    if (getPhysicsObject()->isCreated()) getPhysicsObject()->release();
}

DestructionGeometry& DestructionShape::getDestructionGeometry() const {
    return *static_cast<DestructionGeometry*>(getGeometry());
}

BkShape* DestructionShape::clone(const char* name, RawTransformGroup* const*, u32, bool) {
    DestructionGeometry& geometry = getDestructionGeometry();
    const char* const geometryName = geometry.getName() != nullptr ? geometry.getName() : "";
    // The copy gets its own geometry object, which holds the piece states, but shares the chunk
    // data. Bodies and joints are not copied: the constructor gives the copy a physics object that
    // is not yet created.
    auto* const copy =
        new DestructionShape(name, new DestructionGeometry(geometryName, &geometry.getShared()));
    copyPropertiesTo(*copy);
    copySettingsTo(*copy);
    return copy;
}

void DestructionShape::copySettingsTo(DestructionShape& target) const {
    target.innerJointsBreakForce = innerJointsBreakForce;
    target.innerJointsBreakTorque = innerJointsBreakTorque;
    target.worldJointsBreakForce = worldJointsBreakForce;
    target.worldJointsBreakTorque = worldJointsBreakTorque;
    target.worldJointsHeightOffset = worldJointsHeightOffset;
    target.breakThreshold = breakThreshold;
    target.cosAngularBreakThreshold = cosAngularBreakThreshold;
    target.renderUpdateThreshold = renderUpdateThreshold;
    target.density = density;
    target.maxDamage = maxDamage;
}

void DestructionShape::setCreationTransform(const Matrix4& world) {
    creationTransform = world;
    inverseCreationTransform = inverseOf(world);
}

void DestructionShape::createPieces(ScenegraphPhysicsContext& context) {
    const Matrix4 world = getWorldTransform();
    setCreationTransform(world);
    // createPieceActor and createJoint work through this pointer, so it is set before the first
    // piece; forgetPieces clears it again.
    physicsContext = &context;
    context.getDestructionPieces().addOwner(this);
    DestructionGeometry& geometry = getDestructionGeometry();
    geometry.reset();
    moveQueue.clear();
    const DestructionGeometryShared& shared = geometry.getShared();
    const std::vector<u32> list = shared.getStartLevelChunks();
    for (const u32 chunk : list) {
        createPieceActor(chunk);
        // The test is strict and uses the chunk's own frame, not world height: with an offset of
        // 0.5, a chunk whose lowest point is at 0.2 is anchored and one at exactly 0.5 is not.
        if (worldJointsHeightOffset > shared.getChunk(chunk).getBoundsMin().y) anchorPiece(chunk);
    }
    geometry.updateBoundingVolume();
    std::vector<ChunkPair> pairs;
    shared.findTouchingPairs(world, list, pairs);
    for (const ChunkPair& pair : pairs) {
        const Vector3 a = shared.getChunk(pair.chunkA).getCentroid();
        const Vector3 b = shared.getChunk(pair.chunkB).getCentroid();
        // The joint sits midway between the two centroids: (0, 0, 0) and (2, 0, 4) give (1, 0, 2),
        // which is then moved into the world.
        jointPieces(pair.chunkA, pair.chunkB, placed(world, (a + b) * 0.5f));
    }
}

void DestructionShape::createPieceActor(u32 chunk) {
    DestructionGeometry& geometry = getDestructionGeometry();
    const DestructionGeometryShared& shared = geometry.getShared();
    const DestructionChunk& source = shared.getChunk(chunk);
    // A chunk without hull points keeps actor id 0, which is what makes anchorPiece and
    // jointPieces skip it.
    if (source.getHullPointCount() == 0) {
        Log::getInstance()
            .writeText("Error: Chunk ")
            .writeUInt(chunk)
            .writeText(" of breakable shape '")
            .writeText(getName())
            .writeText("' has no hull; it gets no body.\n");
        return;
    }
    const Matrix4 world = getWorldTransform();
    PieceActorDesc desc;
    desc.pose = world;
    desc.points = source.getHullPoints();
    desc.pointCount = source.getHullPointCount();
    desc.report = this;
    desc.userValue = chunk;
    desc.density = density;
    desc.skinWidth = PieceSkinWidth;
    // Mesh id and chunk number together name the hull, so copies of this shape that share the
    // geometry data can share cooked hulls too.
    desc.meshKey[0] = shared.getMeshId();
    desc.meshKey[1] = chunk;
    const u32 id = physicsContext->getDestructionPieces().createDestructionActor(desc);
    geometry.setPieceTransform(chunk, world, identity(), true, this, breakThreshold,
                               cosAngularBreakThreshold, renderUpdateThreshold);
    actorMap[id] = chunk;
    pieces[chunk].actorId = id;
}

void DestructionShape::anchorPiece(u32 chunk) {
    if (pieces[chunk].actorId == 0) return;
    const DestructionChunk& source = getDestructionGeometry().getShared().getChunk(chunk);
    const Vector3& low = source.getBoundsMin();
    const Vector3& high = source.getBoundsMax();
    const Matrix4& pose = getDestructionGeometry().getPieceState(chunk).worldPose;
    // The anchor is the middle of the bottom face of the chunk's bounds: corners (-1, 0, -1) and
    // (3, 2, 1) give (1, 0, 0) before the pose is applied.
    const Vector3 bottom = placed(pose, {(low.x + high.x) * 0.5f, low.y, (low.z + high.z) * 0.5f});
    // The world side gets actor id 0 and the identity pose, so its anchor and directions stay in
    // world coordinates.
    const u32 id = createJoint(pieces[chunk].actorId, 0, bottom, worldJointsBreakForce,
                               worldJointsBreakTorque, pose, identity());
    jointMap[id] = {chunk, 0, worldJointsBreakForce, worldJointsBreakTorque};
    pieces[chunk].jointIds.push_back(id);
}

void DestructionShape::jointPieces(u32 a, u32 b, const Vector3& anchor) {
    if (pieces[a].actorId == 0 || pieces[b].actorId == 0) return;
    const DestructionGeometry& geometry = getDestructionGeometry();
    const u32 id = createJoint(pieces[a].actorId, pieces[b].actorId, anchor,
                               innerJointsBreakForce, innerJointsBreakTorque,
                               geometry.getPieceState(a).worldPose,
                               geometry.getPieceState(b).worldPose);
    jointMap[id] = {a, b, innerJointsBreakForce, innerJointsBreakTorque};
    pieces[a].jointIds.push_back(id);
    pieces[b].jointIds.push_back(id);
}

u32 DestructionShape::createJoint(u32 actorA, u32 actorB, const Vector3& anchor, f32 force,
                                  f32 torque, const Matrix4& poseA, const Matrix4& poseB) {
    const Matrix4 inverseA = inverseOf(poseA), inverseB = inverseOf(poseB);
    PieceJointDesc desc;
    desc.pieces[0] = actorA;
    desc.pieces[1] = actorB;
    desc.report = this;
    desc.localAnchor[0] = placed(inverseA, anchor);
    desc.localAnchor[1] = placed(inverseB, anchor);
    desc.localNormal[0] = {1.0f, 0.0f, 0.0f};
    desc.localAxis[0] = {0.0f, 0.0f, 1.0f};
    // Normal and axis start as fixed directions in the first side's frame, go out to the world
    // through poseA and come back through the inverse of poseB. With equal poses the second side
    // gets (1, 0, 0) and (0, 0, 1) again; with an identity poseB it keeps the world directions.
    for (const auto& [local, other] : {std::pair{&desc.localNormal[0], &desc.localNormal[1]},
                                       std::pair{&desc.localAxis[0], &desc.localAxis[1]}}) {
        Vector3 world;
        transformDirection(*local, world, poseA);
        transformDirection(world, *other, inverseB);
    }
    desc.maxForce = force;
    desc.maxTorque = torque;
    return physicsContext->getDestructionPieces().createDestructionJoint(desc);
}

bool DestructionShape::onJointBreak(u32 jointId, f32) {
    if (physicsContext != nullptr && !breakEmitters.empty()) {
        if (const PhysicsJoint* const joint =
                physicsContext->getDestructionPieces().findJoint(jointId)) {
            // The three points form an equilateral triangle around the anchor at constant y, with
            // corners 0.2 from the centre and sides of about 0.346. For an anchor at (1, 2, 3) the
            // last corner is (1.2, 2, 3).
            const Vector3 p = joint->getGlobalAnchor();
            for (IEmitterShape* const emitter : breakEmitters)
                feedBreakEmitter(emitter, {p.x - 0.1f, p.y, p.z - 0.1732050f},
                                 {p.x - 0.1f, p.y, p.z + 0.1732050f}, {p.x + 0.2f, p.y, p.z});
        }
    }
    forgetJoint(jointId, true);
    return true;
}

void DestructionShape::feedBreakEmitter(IEmitterShape* emitter, const Vector3& a,
                                        const Vector3& b, const Vector3& c) {
    // The cast is unchecked, so only a DestructionEmitterShape may be added to the emitter lists.
    static_cast<DestructionEmitterShape*>(emitter)->addBreakTriangle(a, b, c);
}

Vector3 DestructionShape::pieceCentre(u32 chunk, const Matrix4& pose) const {
    return placed(pose, getDestructionGeometry().getShared().getChunk(chunk).getCentroid());
}

void DestructionShape::feedPointEmitters(const std::vector<IEmitterShape*>& emitters,
                                         const Vector3& position, const Vector3& direction) {
    for (IEmitterShape* const emitter : emitters)
        static_cast<DestructionEmitterShape*>(emitter)->addCollisionPoint(position, direction);
}

// releasePieces passes false for erase because it is walking jointMap: removing the entry there
// would invalidate its loop, and forgetPieces clears the whole map afterwards.
void DestructionShape::forgetJoint(u32 jointId, bool erase) {
    const auto found = jointMap.find(jointId);
    if (found == jointMap.end()) return;
    removeFirstId(pieces[found->second.firstChunk].jointIds, jointId);
    if (found->second.secondChunk != 0)
        removeFirstId(pieces[found->second.secondChunk].jointIds, jointId);
    if (erase) jointMap.erase(found);
}

void DestructionShape::releasePieces() {
    // Emitters are fed first, while the geometry still holds the last poses; on a rebuild
    // createPieces comes next and resets them.
    feedChunkDeleteEmitters();
    if (physicsContext != nullptr) {
        DestructionPieces& context = physicsContext->getDestructionPieces();
        for (const auto& [id, joint] : jointMap) {
            context.releaseDestructionJoint(id);
            forgetJoint(id, false);
        }
        for (const auto& [id, chunk] : actorMap) context.releaseDestructionActor(id);
        context.removeOwner(this);
    }
    forgetPieces();
}

// Every piece that broke away goes: a point at its centre, pointing up.
void DestructionShape::feedChunkDeleteEmitters() {
    if (chunkDeleteEmitters.empty()) return;
    const DestructionGeometry& geometry = getDestructionGeometry();
    for (u32 chunk = 0; chunk < pieces.size(); ++chunk) {
        const DestructionGeometry::PieceState& piece = geometry.getPieceState(chunk);
        if (piece.state == DestructionGeometry::PieceMoving)
            feedPointEmitters(chunkDeleteEmitters, pieceCentre(chunk, piece.worldPose),
                              {0.0f, 1.0f, 0.0f});
    }
}

// Runs while DestructionPieces is being destroyed. It clears the created flag by hand and does not
// go through release(), which would call into the context that is going away.
void DestructionShape::detachPhysics() {
    getPhysicsObject()->flags &= ~PhysicsObjectCreated;
    forgetPieces();
}

void DestructionShape::forgetPieces() {
    jointMap.clear();
    actorMap.clear();
    for (PieceRecord& piece : pieces) piece = PieceRecord();
    physicsContext = nullptr;
    moveQueue.clear();
}

void DestructionShape::markDirty(u32 mask, u32 mode) {
    BkShape::markDirty(mask, mode);
    if ((mask & DirtyTransform) == 0) return;
    const Matrix4 world = getWorldTransform();
    // The change is the sum of absolute differences over all 16 entries, measured from the last
    // accepted transform and not from the last call. Near the origin, two shifts of 0.000006 along
    // one axis add up: the first stays below 0.00001, the second gives 0.000012 and rebuilds.
    f32 change = 0.0f;
    for (u32 i = 0; i < 16; ++i) change += std::fabs(world[i] - creationTransform[i]);
    if (!(change > MoveThreshold)) return;
    setCreationTransform(world);
    if (!getPhysicsObject()->isCreated() || physicsContext == nullptr) return;
    // Taken before releasePieces, which sets physicsContext to null. The rebuild starts over:
    // pieces return to the node's pose with new joints, and breaks made so far are lost.
    ScenegraphPhysicsContext& context = *physicsContext;
    releasePieces();
    createPieces(context);
}

void DestructionShape::updateSimulatedGeometry(CameraState& camera) {
    static constexpr f32 WorldJointColor[4] = {0.0f, 0.29411766f, 0.08235294f, 1.0f};
    static constexpr f32 PieceJointColor[4] = {0.8235294f, 0.41568628f, 0.050980393f, 1.0f};
    const ScenegraphPhysicsContext* const context = physicsContext;
    if (context != nullptr && context->debugDraw != nullptr && context->renderPassFlags != nullptr &&
        (*context->renderPassFlags & ScenegraphPhysicsContext::RenderPassPhysicsDebug) != 0) {
        // A joint still waiting in the creation queue has no scene object, so findJoint gives null
        // and it is not drawn.
        for (const auto& [id, ends] : jointMap)
            if (const PhysicsJoint* const joint = physicsContext->getDestructionPieces().findJoint(id))
                context->debugDraw->addPoint(ScenegraphPhysicsContext::RenderPassPhysicsDebug,
                                             joint->getGlobalAnchor(),
                                             ends.secondChunk == 0 ? WorldJointColor : PieceJointColor);
    }
    BkShape::updateSimulatedGeometry(camera);
}

// Only stores the move; the geometry changes in update. Several reports may pile up until then and
// are applied in the order they came, so the last pose of a chunk wins. A null velocity counts as
// zero.
void DestructionShape::onActorMoved(u32, const Matrix4& pose, u32 chunk, const Vector3* velocity) {
    moveQueue.push_back({pose, chunk, velocity != nullptr ? *velocity : Vector3{0.0f, 0.0f, 0.0f}});
    UpdateableManager::getInstance().queueUpdateableOnce(this);
}

void DestructionShape::update(f32) {
    ProfilerScope scope(ProfilerLabelId::DestructionActorMove);
    DestructionGeometry& geometry = getDestructionGeometry();
    for (const MoveReport& report : moveQueue) {
        Matrix4 local;
        // Takes the creation transform out of the world pose. What remains is the piece's movement
        // since the pieces were made, the identity for one that has not moved.
        multiplyAffineMatrices(inverseCreationTransform, report.pose, local);
        geometry.setPieceTransform(report.chunk, report.pose, local, false, this, breakThreshold,
                                   cosAngularBreakThreshold, renderUpdateThreshold);
        // The state is read after setPieceTransform, so the effect of this very move already
        // counts.
        if (geometry.getPieceState(report.chunk).state == DestructionGeometry::PieceMoving)
            feedPointEmitters(collisionEmitters, pieceCentre(report.chunk, report.pose),
                              report.velocity);
    }
    geometry.updateBoundingVolume();
    moveQueue.clear();
}

// The report gets this node and the chunk number, and its answer goes back to the caller
// unchanged.
bool DestructionShape::onPieceRaycastHit(IRaycastReport* report, u32, u32 chunk,
                                         const Vector3& point, f32 distance,
                                         const Vector3& normal) {
    return report->onRaycastHit(this, point, distance, normal, static_cast<i32>(chunk));
}

void DestructionShape::onPieceEntity(IPhysicsEntityReport* report, u32, u32 chunk) {
    report->onEntity(this, static_cast<i32>(chunk));
}

bool DestructionShape::onPieceTrigger(ITriggerReport* report, RawTransformGroup* triggerNode, u32,
                                      u32 chunk, u32 flags) {
    return report->onTrigger(triggerNode, this, this, flags, static_cast<i32>(chunk));
}

// The lists hold plain pointers and do not own the emitters, so an emitter has to be removed
// before it is deleted or the next break would feed a dead object.
void DestructionShape::addBreakEmitter(IEmitterShape* emitter) {
    breakEmitters.push_back(emitter);
}

void DestructionShape::removeBreakEmitter(IEmitterShape* emitter) {
    removeFirst(breakEmitters, emitter);
}

void DestructionShape::addCollisionEmitter(IEmitterShape* emitter) {
    collisionEmitters.push_back(emitter);
}

void DestructionShape::removeCollisionEmitter(IEmitterShape* emitter) {
    removeFirst(collisionEmitters, emitter);
}

// These emitters are fed in releasePieces, which also runs when markDirty rebuilds the shape, so
// moving the node makes the broken-off pieces emit as well.
void DestructionShape::addChunkDeleteEmitter(IEmitterShape* emitter) {
    chunkDeleteEmitters.push_back(emitter);
}

void DestructionShape::removeChunkDeleteEmitter(IEmitterShape* emitter) {
    removeFirst(chunkDeleteEmitters, emitter);
}
