#pragma once

#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsTypes.h"

#include <BulletCollision/CollisionShapes/btCapsuleShape.h>

#include <vector>

class PhysicsController;
class PhysicsControllerManager;
class PhysicsScene;

// The collision flags of a move: touched at the sides, above, below.
enum ControllerCollisionFlags : u32 {
    ControllerCollisionSides = 1,
    ControllerCollisionUp = 2,
    ControllerCollisionDown = 4,
};

// A move of the controller met a shape (world point and normal, the move's direction and
// length) or another controller.
struct ControllerShapeHit {
    PhysicsController* controller;
    const PhysicsActor::Shape* shape;
    Vector3 worldPos;
    Vector3 worldNormal;
    Vector3 dir;
    f32 length;
};
struct ControllersHit {
    PhysicsController* controller;
    PhysicsController* other;
};

class IControllerHitReport {
public:
    virtual ~IControllerHitReport() = default;
    virtual void onShapeHit(const ControllerShapeHit& hit) = 0;
    virtual void onControllerHit(const ControllersHit& hit) = 0;
};

struct CapsuleControllerDesc {
    Vector3 position = {0.0f, 0.0f, 0.0f}; // the capsule's centre
    f32 radius = 0.5f;
    f32 height = 1.0f;      // between the centres of the two caps
    f32 slopeLimit = 0.707f; // cosine of the steepest walkable slope
    f32 skinWidth = 0.1f;
    f32 stepOffset = 0.5f;
    u32 groupMask = 0xFFFFFFFFu; // of the controller's own kinematic actor
    IControllerHitReport* callback = nullptr;
    void* userData = nullptr;
};

// A walking capsule of the scene, upright along +Y. It is moved by sweeps, never by the
// simulation: it applies no gravity of its own. A kinematic actor of its shape follows it,
// so that bodies, rays and triggers see the walker; it passes through trigger volumes.
//
// move runs three passes. Up: the step offset (plus any upward part of the displacement)
// when the move goes sideways at all. Side: the horizontal part, sliding along what it
// meets; every such hit counts as a wall (flag sides), so the walker rises no more than
// the step offset per move. Down: back by the step climbed plus any downward part; a hit
// sets flag down. When the walker would come to stand higher on a surface steeper than the
// slope limit, or on an edge higher than the step offset above its foot, the move is run
// again without the step offset. Sweeps keep the skin width
// from what they meet and see only shapes whose group mask shares a bit with the move's.
class PhysicsController {
public:
    PhysicsController(PhysicsControllerManager& manager, PhysicsScene& scene,
                      const CapsuleControllerDesc& desc);
    ~PhysicsController();
    PhysicsController(const PhysicsController&) = delete;
    PhysicsController& operator=(const PhysicsController&) = delete;

    bool isValid() const { return actor != nullptr; }
    // minDistance: shorter moves are skipped; sharpness (0..1] smooths the filtered
    // position while it climbs.
    u32 move(const Vector3& displacement, u32 groupsMask, f32 minDistance, f32 sharpness);
    void setPosition(const Vector3& position);
    Vector3 getPosition() const { return toVector(position); }
    Vector3 getFilteredPosition() const { return filtered; }
    // Nothing cached to forget: every move sweeps the scene as it stands.
    void reportSceneChanged() {}

    PhysicsActor* getActor() const { return actor; }
    f32 getRadius() const { return desc.radius; }
    f32 getHeight() const { return desc.height; }
    f32 getSkinWidth() const { return desc.skinWidth; }
    f32 getStepOffset() const { return desc.stepOffset; }
    void* userData;

private:
    struct Sweep;
    static Vector3 toVector(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
    u32 runPasses(const btVector3& displacement, u32 groupsMask, f32 stepOffset,
                  std::vector<Sweep>& hits);
    f32 surfaceSlope(const Sweep& ground, u32 groupsMask) const;
    bool sweep(const btVector3& from, const btVector3& to, u32 groupsMask, Sweep& out) const;
    f32 moveAlong(const btVector3& direction, f32 distance, u32 groupsMask, Sweep& hit);
    bool slide(btVector3 remaining, u32 groupsMask, std::vector<Sweep>& hits);
    void report(const Sweep& hit);
    void placeActor();

    PhysicsControllerManager& manager;
    PhysicsScene& scene;
    CapsuleControllerDesc desc;
    btCapsuleShape capsule;
    PhysicsActor* actor = nullptr;
    btVector3 position;
    Vector3 filtered;
    Vector3 moveDirection = {0.0f, 0.0f, 0.0f};
    f32 moveLength = 0.0f;
};
