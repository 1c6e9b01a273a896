#pragma once

#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsDebugRenderable.h"
#include "platform/physics/PhysicsJointDesc.h"
#include "platform/physics/PhysicsProfiler.h"
#include "platform/physics/PhysicsSceneStatistics.h"
#include "platform/physics/PhysicsTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class PhysicsSdk;
class PhysicsWheelShape;
class PhysicsWorld;
struct WheelShapeDesc;
class btPersistentManifold;
struct PhysicsWorldParts;
class PhysicsJoint;
class PhysicsD6Joint;

// A trigger shape and a shape of another actor began to overlap (ShapeTriggerOnEnter),
// still overlap (ShapeTriggerOnStay, only when the trigger asks for it) or ceased to
// (ShapeTriggerOnLeave) in a fixed step. Called from fetchResults, step by step.
class IPhysicsTriggerCallback {
public:
    virtual ~IPhysicsTriggerCallback() = default;
    virtual void onTrigger(const PhysicsActor::Shape& triggerShape,
                           const PhysicsActor::Shape& otherShape, u32 status) = 0;
};

// Two actors touching in a fixed step, with the forces that the contacts of the step put
// on actors[0] (zero unless a flag of the pair asks for ContactNotifyForces).
struct PhysicsContactPair {
    PhysicsActor* actors[2];
    bool isDeletedActor[2];
    Vector3 sumNormalForce;
    Vector3 sumFrictionForce;
};

// The events (ContactReportFlags) of a pair whose actors ask for contact reports. Called
// from fetchResults, step by step.
class IPhysicsContactCallback {
public:
    virtual ~IPhysicsContactCallback() = default;
    virtual void onContactNotify(PhysicsContactPair& pair, u32 events) = 0;
};

// Joint breaks of a fetch, called after its steps. The joint is still valid during the
// call (the callback may release it itself); breakingImpulse is the force (N) or, when
// the torque broke it, the torque (N·m) that went beyond its threshold. True asks the
// scene to release the joint at once; false keeps it, broken, until it is released.
class IPhysicsNotifyCallback {
public:
    virtual ~IPhysicsNotifyCallback() = default;
    virtual bool onJointBreak(f32 breakingImpulse, PhysicsJoint& joint) = 0;
};

// A ray's hit on one shape: the nearest point of the shape along the ray.
struct PhysicsRaycastHit {
    const PhysicsActor::Shape* shape = nullptr;
    Vector3 worldImpact = {0.0f, 0.0f, 0.0f};
    Vector3 worldNormal = {0.0f, 0.0f, 0.0f}; // only with RaycastNormal or RaycastFaceNormal
    f32 distance = 0.0f;
    u32 faceID = 0; // the triangle of a mesh or height field
    u16 materialIndex = 0;
};

class IPhysicsRaycastReport {
public:
    virtual ~IPhysicsRaycastReport() = default;
    // False asks for no further hits.
    virtual bool onHit(const PhysicsRaycastHit& hit) = 0;
};

class IPhysicsShapeReport {
public:
    virtual ~IPhysicsShapeReport() = default;
    virtual bool onEvent(u32 count, const PhysicsActor::Shape* const* shapes) = 0;
};

struct PhysicsRay {
    Vector3 origin;
    Vector3 direction; // normalised by the query; zero or not finite finds nothing
};

// One simulated world. simulate hands over a time; fetchResults runs round(t / step)
// fixed steps of exactly the scene's step on the calling thread (Bullet's own accumulator
// stays off, so three steps' worth of time is always three steps). Between the two calls
// the scene is not writable.
class PhysicsScene {
public:
    PhysicsScene(PhysicsSdk& sdk, const PhysicsSceneDesc& desc);
    ~PhysicsScene();
    PhysicsScene(const PhysicsScene&) = delete;
    PhysicsScene& operator=(const PhysicsScene&) = delete;

    PhysicsSdk& getPhysicsSDK() const { return sdk; }
    void getTiming(f32& fixedTimeStep, u32& maxSubSteps) const;
    Vector3 getGravity() const { return desc.gravity; }

    void simulate(f32 seconds);
    void flushStream() {}
    // Runs the steps handed over; errorCode is 0 on success.
    bool fetchResults(u32& errorCode);
    bool isWritable() const { return !simulating; }
    // Fixed steps run by the last fetch (for statistics and tests).
    u32 getLastStepCount() const { return lastStepCount; }

    // Null when no shape of the description can be built (trigger shapes count).
    PhysicsActor* createActor(const PhysicsActorDesc& desc);
    void releaseActor(PhysicsActor* actor);
    const std::vector<PhysicsActor*>& getActors() const { return actors; }
    const std::vector<ActiveTransform>& getActiveTransforms() const { return activeTransforms; }

    // A wheel on a dynamic, non-kinematic actor; null (with a "Physics: " line) for another
    // actor or a description with a radius, travel or inverse wheel mass that is not
    // positive and finite. Wheels go with their actor.
    PhysicsWheelShape* createWheelShape(PhysicsActor* actor, const WheelShapeDesc& desc);
    void releaseWheelShape(PhysicsWheelShape* wheel);
    const std::vector<std::unique_ptr<PhysicsWheelShape>>& getWheelShapes() const {
        return wheels;
    }
    // Null when the description does not name two different actors of this scene (one may
    // be null, the world), at least one of them dynamic, with finite frames. Unless the
    // joint's flags ask for it, its two actors no longer collide with each other.
    PhysicsJoint* createFixedJoint(const PhysicsFixedJointDesc& desc);
    PhysicsD6Joint* createD6Joint(const PhysicsD6JointDesc& desc);
    void releaseJoint(PhysicsJoint* joint);
    const std::vector<PhysicsJoint*>& getJoints() const { return joints; }
    // Joints whose actor was released and that were not released themselves yet.
    u32 getNbDeadJoints() const;
    void setJointCollision(PhysicsJoint& joint, bool collide);

    // The new material's index; 0 (the default material's) when the table is full.
    u16 createMaterial(const PhysicsMaterialDesc& desc);
    // False for an index that holds no material.
    bool getMaterial(u16 index, PhysicsMaterialDesc& out) const;
    void setMaterial(u16 index, const PhysicsMaterialDesc& desc);
    // Index 0, the default material, stays.
    void releaseMaterial(u16 index);
    u16 getHighestMaterialIndex() const;

    void setActorPairFlags(PhysicsActor* a, PhysicsActor* b, u32 flags);
    u32 getActorPairFlags(PhysicsActor* a, PhysicsActor* b) const;
    // Two shapes collide only when their group masks share a bit.
    static bool masksCollide(u32 a, u32 b) { return (a & b) != 0; }
    bool shouldCollide(const PhysicsActor* a, u32 shapeA, const PhysicsActor* b, u32 shapeB) const;
    // The averaged materials of a contact; part names the triangle of a height field.
    void combineMaterials(const PhysicsActor::Shape& a, u32 partA, const PhysicsActor::Shape& b,
                          u32 partB, bool sliding, f32& friction, f32& restitution) const;

    // Rays meet every shape whose group mask shares a bit with groupsMask, trigger
    // volumes included, up to maxDistance. All-shapes reports the hits nearest first,
    // one per shape, until the report answers false, and returns the number reported.
    u32 raycastAllShapes(const PhysicsRay& ray, IPhysicsRaycastReport& report, u32 groupsMask,
                         f32 maxDistance, u32 hintFlags) const;
    // The nearest hit, or null.
    const PhysicsActor::Shape* raycastClosestShape(const PhysicsRay& ray, PhysicsRaycastHit& hit,
                                                   u32 groupsMask, f32 maxDistance,
                                                   u32 hintFlags) const;
    // The nearest hit on a solid shape (no trigger volume) of an actor other than skip,
    // with its normal; false when there is none.
    bool raycastClosestSolid(const PhysicsRay& ray, u32 groupsMask, f32 maxDistance,
                             const PhysicsActor* skip, PhysicsRaycastHit& hit) const;
    // Every shape whose world bounding box meets the sphere or the box (centre, half
    // extents, then the box's rotation), all in one call of the report; returns their number.
    u32 overlapSphereShapes(const Vector3& center, f32 radius, IPhysicsShapeReport* report) const;
    u32 overlapOBBShapes(const Vector3& center, const Vector3& extents, const Matrix4& rotation,
                         IPhysicsShapeReport* report) const;

    void setUserTriggerReport(IPhysicsTriggerCallback* callback) { triggerCallback = callback; }
    void setUserContactReport(IPhysicsContactCallback* callback) { contactCallback = callback; }
    void setUserNotify(IPhysicsNotifyCallback* callback) { notifyCallback = callback; }

    PhysicsWorld& getWorld() const { return *world; }

    // The scene's statistics, the per-step values counted now.
    const PhysicsSceneStats2& getStats2();
    PhysicsSceneStatistics& getStatistics() { return statistics; }
    PhysicsProfiler& getProfiler() { return profiler; }
    const PhysicsProfileData* readProfileData(bool clear) { return profiler.readProfileData(clear); }
    // While the SDK's visualisation scale is above 0: the lines of the scene as it is now,
    // as far as the visualisation parameters ask for them (collision shapes, joint local
    // axes, joint limits); else null. Valid until the next call.
    const PhysicsDebugRenderable* getDebugRenderable();

    // Called by the world around each fixed step.
    void beforeStep();
    void afterStep();

private:
    struct StepEvent {
        bool trigger;
        const PhysicsActor::Shape* shapes[2];
        PhysicsContactPair pair;
        u32 status;
        bool dropped;
    };
    struct BreakEvent {
        PhysicsJoint* joint;
        f32 impulse;
        bool dropped;
    };
    using ShapePair = std::pair<const PhysicsActor::Shape*, const PhysicsActor::Shape*>;
    using ActorPair = std::pair<const PhysicsActor*, const PhysicsActor*>;
    struct ContactState {
        bool touching = false;
        bool aboveThreshold = false;
    };
    struct ContactSum {
        PhysicsContactPair pair;
        bool touching;
    };

    void runStep();
    void collectActiveTransforms(const std::vector<u8>& wasActive);
    bool triggerMeets(const PhysicsActor::Shape& trigger, const PhysicsActor::Shape& other) const;
    void findTriggerPairs(const btPersistentManifold& manifold, std::vector<ShapePair>& found) const;
    void sumContacts(const btPersistentManifold& manifold, std::vector<ContactSum>& sums) const;
    void reportTriggers(const std::vector<ShapePair>& found);
    void reportContacts(std::vector<ContactSum>& sums);
    void rescueBelowHeightFields();
    void dispatchEvents();
    void forgetActor(const PhysicsActor* actor);
    bool acceptsJoint(const PhysicsJointDesc& desc) const;
    PhysicsJoint* addJoint(std::unique_ptr<PhysicsJoint> joint);
    void breakJoints();
    void dispatchBreaks();
    void countJoints();
    void countWheels();
    u32 countActivePairs() const;
    u32 countIslands() const;
    template <typename Visit>
    void forEachAwakeWheel(Visit visit);
    template <typename Visit>
    void forEachQueriedShape(const btVector3& low, const btVector3& high, Visit visit) const;

    PhysicsSdk& sdk;
    PhysicsSceneDesc desc;
    PhysicsProfiler profiler;
    PhysicsSceneStatistics statistics;
    PhysicsDebugRenderable debugRenderable;
    std::unique_ptr<PhysicsWorldParts> parts;
    std::unique_ptr<PhysicsWorld> world;
    std::vector<PhysicsActor*> actors;
    // The dynamic and kinematic actors among them, in the same order: what each fetch visits.
    std::vector<PhysicsActor*> dynamicActors;
    std::vector<std::unique_ptr<PhysicsWheelShape>> wheels;
    std::vector<PhysicsJoint*> joints;
    std::vector<BreakEvent> breaks;
    std::vector<ActiveTransform> activeTransforms;
    std::vector<std::optional<PhysicsMaterialDesc>> materials;
    size_t freeMaterialSlots = 0; // released indices below the highest
    std::set<std::pair<const PhysicsActor*, const PhysicsActor*>> ignoredPairs;
    IPhysicsTriggerCallback* triggerCallback = nullptr;
    IPhysicsContactCallback* contactCallback = nullptr;
    IPhysicsNotifyCallback* notifyCallback = nullptr;
    std::set<ShapePair> overlappingTriggers;
    std::map<ActorPair, ContactState> contactStates;
    std::vector<const PhysicsActor::Shape*> heightFields;
    std::vector<StepEvent> events;
    std::vector<StepEvent> dispatching;
    bool simulating = false;
    u32 pendingSteps = 0;
    u32 lastStepCount = 0;
};
