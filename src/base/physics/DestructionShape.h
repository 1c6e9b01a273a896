#pragma once

#include "base/core/Updateable.h"
#include "base/physics/IActorMoveReport.h"
#include "base/physics/IJointBreakReport.h"
#include "base/scene/BkShape.h"
#include "base/terrain/IDestructionEmitterHost.h"

#include <map>
#include <vector>

class DestructionGeometry;
class ScenegraphPhysicsContext;

// A breakable shape over a prefractured mesh. Added to the physics simulation, every chunk
// of the start level becomes a dynamic body with a convex hull; touching pieces are glued
// by breakable fixed joints and pieces reaching below the anchor height are held to the
// world by stronger ones. Broken joints feed the registered break emitters; moved pieces
// move their vertices at the next frame's update, and every move of a piece that broke away
// gives the collision emitters a point at its centre along its velocity. Pieces that broke
// away give the chunk-delete emitters a point pointing up when they are released. Moving the node rebuilds every piece in
// one piece at the new place. Queries and triggers that meet a piece report this shape with
// the piece's chunk number.
class DestructionShape : public BkShape,
                         public IActorMoveReport,
                         public IJointBreakReport,
                         public Updateable,
                         public IDestructionEmitterHost {
public:
    static constexpr u32 ScriptClassId = 26;

    // A joint's two chunks; second 0 holds the first to the world.
    struct PieceJoint {
        u32 firstChunk;
        u32 secondChunk;
        f32 breakForce;
        f32 breakTorque;
    };
    struct MoveReport {
        Matrix4 pose;
        u32 chunk;
        Vector3 velocity;
    };
    struct PieceRecord {
        std::vector<u32> jointIds;
        u32 actorId = 0;
    };

    DestructionShape(const char* name, DestructionGeometry* geometry);
    ~DestructionShape() override;

    // A breakable shape over the same shared mesh, with these settings.
    BkShape* clone(const char* name, RawTransformGroup* const* bones, u32 boneCount,
                   bool streamNow) override;
    // A move of the node by more than 0.00001 (summed over the matrix) while in physics
    // rebuilds the pieces whole at the new place.
    void markDirty(u32 mask, u32 mode) override;
    // With physics debugging on, a debug point at every joint's anchor: green for a joint
    // to the world, orange between two pieces.
    void updateSimulatedGeometry(CameraState& camera) override;

    void createPieces(ScenegraphPhysicsContext& context);
    void releasePieces();
    // The physics context is going: its actors and joints go with it, so the shape only
    // forgets them and is out of physics.
    void detachPhysics();

    void addBreakEmitter(IEmitterShape* emitter) override;
    void removeBreakEmitter(IEmitterShape* emitter) override;
    void addCollisionEmitter(IEmitterShape* emitter) override;
    void removeCollisionEmitter(IEmitterShape* emitter) override;
    void addChunkDeleteEmitter(IEmitterShape* emitter) override;
    void removeChunkDeleteEmitter(IEmitterShape* emitter) override;
    const std::vector<IEmitterShape*>& getBreakEmitters() const { return breakEmitters; }
    const std::vector<IEmitterShape*>& getCollisionEmitters() const { return collisionEmitters; }
    const std::vector<IEmitterShape*>& getChunkDeleteEmitters() const {
        return chunkDeleteEmitters;
    }

    bool onJointBreak(u32 jointId, f32 impulse) override;
    void onActorMoved(u32 actorId, const Matrix4& pose, u32 chunk,
                      const Vector3* velocity) override;
    bool onPieceRaycastHit(IRaycastReport* report, u32 actorId, u32 chunk, const Vector3& point,
                           f32 distance, const Vector3& normal) override;
    void onPieceEntity(IPhysicsEntityReport* report, u32 actorId, u32 chunk) override;
    bool onPieceTrigger(ITriggerReport* report, RawTransformGroup* triggerNode, u32 actorId,
                        u32 chunk, u32 flags) override;
    // Applies the piece moves reported since the last frame.
    void update(f32 dt) override;

    DestructionGeometry& getDestructionGeometry() const;
    const PieceRecord& getPiece(u32 chunk) const { return pieces[chunk]; }
    const std::map<u32, u32>& getActorMap() const { return actorMap; }
    const std::map<u32, PieceJoint>& getJointMap() const { return jointMap; }
    ScenegraphPhysicsContext* getPhysicsContext() const { return physicsContext; }
    size_t getQueuedMoves() const { return moveQueue.size(); }

    // Per-shape settings (the scene file's names); a clone copies them.
    f32 innerJointsBreakForce = 50.0f;
    f32 innerJointsBreakTorque = 50.0f;
    f32 worldJointsBreakForce = 500.0f;
    f32 worldJointsBreakTorque = 500.0f;
    f32 worldJointsHeightOffset = 0.0f; // pieces reaching below this local y are anchored
    f32 breakThreshold = 0.05f;         // distance a piece moves before it is drawn moving
    f32 cosAngularBreakThreshold = 0.70710677f; // 45 degrees
    f32 renderUpdateThreshold = 0.001f;
    f32 density = 1.0f;
    f32 maxDamage = 1.0f;

protected:
    // Hands a break emitter the triangle around a broken joint's anchor.
    virtual void feedBreakEmitter(IEmitterShape* emitter, const Vector3& a, const Vector3& b,
                                  const Vector3& c);

private:
    void createPieceActor(u32 chunk);
    void anchorPiece(u32 chunk);
    void jointPieces(u32 a, u32 b, const Vector3& anchor);
    u32 createJoint(u32 actorA, u32 actorB, const Vector3& anchor, f32 force, f32 torque,
                    const Matrix4& poseA, const Matrix4& poseB);
    void forgetJoint(u32 jointId, bool erase);
    // The centroid of a piece placed by pose.
    Vector3 pieceCentre(u32 chunk, const Matrix4& pose) const;
    static void feedPointEmitters(const std::vector<IEmitterShape*>& emitters,
                                  const Vector3& position, const Vector3& direction);
    void feedChunkDeleteEmitters();
    // Empties the maps and records, and forgets the context and queued moves.
    void forgetPieces();
    void setCreationTransform(const Matrix4& world);
    void copySettingsTo(DestructionShape& target) const;

    std::vector<PieceRecord> pieces;
    std::map<u32, u32> actorMap;
    std::map<u32, PieceJoint> jointMap;
    ScenegraphPhysicsContext* physicsContext = nullptr;
    Matrix4 inverseCreationTransform;
    Matrix4 creationTransform;
    std::vector<MoveReport> moveQueue;
    std::vector<IEmitterShape*> breakEmitters;
    std::vector<IEmitterShape*> collisionEmitters;
    std::vector<IEmitterShape*> chunkDeleteEmitters;
};
