#pragma once

#include "platform/physics/PhysicsTypes.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class PhysicsSdk;
class PhysicsWorld;
struct PhysicsWorldParts;

// The slots of the scene's event callbacks; their events come with the reports.
class IPhysicsTriggerCallback;
class IPhysicsContactCallback;
class IPhysicsNotifyCallback;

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

    // Null (and a message) when the description has no shape with a volume.
    PhysicsActor* createActor(const PhysicsActorDesc& desc);
    void releaseActor(PhysicsActor* actor);
    const std::vector<PhysicsActor*>& getActors() const { return actors; }
    const std::vector<ActiveTransform>& getActiveTransforms() const { return activeTransforms; }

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
    void combineMaterials(const PhysicsActor* a, u32 shapeA, const PhysicsActor* b, u32 shapeB,
                          bool sliding, f32& friction, f32& restitution) const;

    void setUserTriggerReport(IPhysicsTriggerCallback* callback) { triggerCallback = callback; }
    void setUserContactReport(IPhysicsContactCallback* callback) { contactCallback = callback; }
    void setUserNotify(IPhysicsNotifyCallback* callback) { notifyCallback = callback; }

    PhysicsWorld& getWorld() const { return *world; }

private:
    void runStep();
    void collectActiveTransforms(const std::vector<u8>& wasActive);

    PhysicsSdk& sdk;
    PhysicsSceneDesc desc;
    std::unique_ptr<PhysicsWorldParts> parts;
    std::unique_ptr<PhysicsWorld> world;
    std::vector<PhysicsActor*> actors;
    std::vector<ActiveTransform> activeTransforms;
    std::vector<std::optional<PhysicsMaterialDesc>> materials;
    std::set<std::pair<const PhysicsActor*, const PhysicsActor*>> ignoredPairs;
    IPhysicsTriggerCallback* triggerCallback = nullptr;
    IPhysicsContactCallback* contactCallback = nullptr;
    IPhysicsNotifyCallback* notifyCallback = nullptr;
    bool simulating = false;
    u32 pendingSteps = 0;
    u32 lastStepCount = 0;
};
