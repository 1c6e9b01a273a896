#pragma once

#include "base/util/MathTypes.h"

#include <cstddef>
#include <map>
#include <set>
#include <vector>

class DestructionShape;
class IActorMoveReport;
class IJointBreakReport;
class PhysicsActor;
class PhysicsJoint;
class ScenegraphPhysicsContext;

// What a breakable shape asks of the physics context for one piece: a dynamic body with a
// convex hull cooked from its points (shared by the key), at a world pose.
struct PieceActorDesc {
    Matrix4 pose;
    const f32* points = nullptr; // three floats each; copied
    u32 pointCount = 0;
    IActorMoveReport* report = nullptr;
    u32 userValue = 0; // handed back with every move
    f32 density = 1.0f;
    f32 skinWidth = 0.001f;
    f32 restitution = 0.0f;
    f32 staticFriction = 0.5f;
    f32 dynamicFriction = 0.5f;
    u32 meshKey[2] = {0, 0};
};

// A breakable fixed joint between two pieces, or a piece and the world (piece id 0), with
// its frames in each piece's own frame (the world's for the world side).
struct PieceJointDesc {
    u32 pieces[2] = {0, 0};
    IJointBreakReport* report = nullptr;
    Vector3 localAnchor[2]{};
    Vector3 localNormal[2]{};
    Vector3 localAxis[2]{};
    f32 maxForce = 0.0f;
    f32 maxTorque = 0.0f;
};

// The physics context's actors and joints of breakable pieces, which belong to no scene
// node. Pieces and joints are named by ids from 1 up, never reused; created at once while
// the scene is idle, else queued for the apply step after the running one (actors before
// joints), and released the same way (joints before actors). A piece's joints go before
// the piece. Main thread only.
class DestructionPieces {
public:
    static constexpr u32 CollisionMask = 255;
    static constexpr u32 SolverIterations = 8;
    static constexpr f32 Damping = 0.5f;

    explicit DestructionPieces(ScenegraphPhysicsContext& context);
    // Deletes the user data of every live piece and joint (their scene goes with the
    // context) and detaches the shapes that still have pieces.
    ~DestructionPieces();
    DestructionPieces(const DestructionPieces&) = delete;
    DestructionPieces& operator=(const DestructionPieces&) = delete;

    u32 createDestructionActor(const PieceActorDesc& desc);
    void releaseDestructionActor(u32 id);
    u32 createDestructionJoint(const PieceJointDesc& desc);
    void releaseDestructionJoint(u32 id);

    // The apply step's blocks: queued creations (pieces, then joints) and queued releases
    // (joints, then pieces).
    void createQueued();
    void releaseQueued();
    // A piece joint broke: its shape is told, and when the shape answers true the joint
    // is released. Always false: the scene keeps the broken joint until then.
    bool onJointBreak(f32 breakingImpulse, PhysicsJoint& joint);

    // The shapes whose pieces live here, detached when the context goes first.
    void addOwner(DestructionShape* shape) { owners.insert(shape); }
    void removeOwner(DestructionShape* shape) { owners.erase(shape); }

    // Null for an id without a live actor or joint.
    PhysicsActor* findActor(u32 id) const;
    PhysicsJoint* findJoint(u32 id) const;
    size_t getNumQueuedCreations() const { return actorCreates.size() + jointCreates.size(); }

private:
    struct ActorRecord {
        u32 id;
        PieceActorDesc desc;
        std::vector<f32> points;
    };
    struct JointRecord {
        u32 id;
        PieceJointDesc desc;
    };

    void createActorNow(const ActorRecord& record);
    void releaseActorNow(u32 id);
    void createJointNow(const JointRecord& record);
    void releaseJointNow(u32 id);
    void forgetJointOfActors(u32 id, PhysicsJoint& joint);

    ScenegraphPhysicsContext& context;
    u32 nextActorId = 0;
    u32 nextJointId = 0;
    std::map<u32, PhysicsActor*> actors;
    std::map<u32, PhysicsJoint*> joints;
    std::multimap<PhysicsActor*, u32> jointsByActor;
    std::vector<ActorRecord> actorCreates;
    std::vector<JointRecord> jointCreates;
    std::vector<u32> actorReleases;
    std::vector<u32> jointReleases;
    std::set<DestructionShape*> owners;
};
