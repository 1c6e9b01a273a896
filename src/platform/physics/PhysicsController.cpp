/*
 * Moves a walking capsule by sweeping it through the collision world and reports what it met. A
 * move lifts the capsule, slides it sideways and lowers it, each pass starting from the position
 * the last one left. If that climbs onto something unwalkable, the position is put back and the
 * passes run again without the step. Hits gather in a list and reach the callback once the final
 * run is settled, after which the kinematic actor is placed at the new position.
 */
#include "platform/physics/PhysicsController.h"

#include "platform/physics/PhysicsControllerManager.h"
#include "platform/physics/PhysicsConversions.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Result of one sweep. Code that tests hit relies on getting a fresh object, because a miss writes
// nothing into it.
struct PhysicsController::Sweep {
    bool hit = false;
    f32 fraction = 1.0f;
    btVector3 normal{0.0f, 0.0f, 0.0f};
    btVector3 point{0.0f, 0.0f, 0.0f};
    const PhysicsActor::Shape* shape = nullptr;
};

namespace {
const btVector3 Up(0.0f, 1.0f, 0.0f);
const btVector3 Down(0.0f, -1.0f, 0.0f);
// Set by a pass that came to stand higher on a slope too steep to walk.
constexpr u32 SteepClimb = 0x100;

// The nearest solid shape a swept capsule meets: not the walker's own actor, no trigger
// volume, none it moves away from, and only shapes whose group mask shares a bit.
class SweepCallback : public btCollisionWorld::ClosestConvexResultCallback {
public:
    SweepCallback(const btVector3& from, const btVector3& to, const PhysicsActor* own, u32 mask)
        : ClosestConvexResultCallback(from, to), own(own), mask(mask), direction(to - from) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const auto* actor = static_cast<const PhysicsActor*>(object->getUserPointer());
        // Bullet gives objects a user index of −1 unless one is set, so a value of 0 or more marks
        // an object that is not a solid body.
        return object->getUserIndex() < 0 && actor != nullptr && actor != own &&
               !actor->isCollisionDisabled();
    }

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                             bool normalInWorldSpace) override {
        const btCollisionObject& object = *result.m_hitCollisionObject;
        const btVector3 normal = normalInWorldSpace
                                     ? result.m_hitNormalLocal
                                     : object.getWorldTransform().getBasis() * result.m_hitNormalLocal;
        // Returning 1 without calling the base leaves the closest fraction as it was, so a
        // rejected surface hides nothing behind it. A capsule already touching a wall can thus
        // still move away from it.
        if (normal.dot(direction) >= 0.0f) return 1.0f;
        const auto* actor = static_cast<const PhysicsActor*>(object.getUserPointer());
        // For a compound, Bullet passes the child's index in m_triangleIndex; −1 selects the
        // body's lone shape.
        const int child = object.getCollisionShape()->isCompound() && result.m_localShapeInfo
                              ? result.m_localShapeInfo->m_triangleIndex
                              : -1;
        const PhysicsActor::Shape& found = actor->getShapes()[actor->getShapeOfChild(child)];
        if ((found.flags & ShapeDisableCollision) != 0 ||
            !PhysicsScene::masksCollide(found.groupMask, mask))
            return 1.0f;
        // Bullet hands over only results no farther than the closest so far, so the last shape
        // accepted belongs to the nearest hit.
        shape = &found;
        return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
    }

    const PhysicsActor::Shape* shape = nullptr;

private:
    const PhysicsActor* own;
    u32 mask;
    btVector3 direction;
};

// Points of the capsule's surface: rings of its two caps, closed by the poles.
std::vector<Vector3> capsulePoints(f32 radius, f32 height) {
    std::vector<Vector3> points;
    constexpr int Around = 12;
    constexpr int Rings = 3;
    for (const f32 side : {1.0f, -1.0f}) {
        points.push_back({0.0f, side * (0.5f * height + radius), 0.0f});
        for (int ring = 0; ring < Rings; ++ring) {
            const f32 latitude = static_cast<f32>(ring) * 1.5707964f / Rings;
            const f32 across = radius * std::cos(latitude);
            const f32 y = side * (0.5f * height + radius * std::sin(latitude));
            for (int i = 0; i < Around; ++i) {
                const f32 angle = static_cast<f32>(i) * 6.2831855f / Around;
                points.push_back({across * std::cos(angle), y, across * std::sin(angle)});
            }
        }
    }
    return points;
}

Matrix4 translation(const btVector3& at) {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x(), at.y(), at.z(), 1}};
}
} // namespace

PhysicsController::PhysicsController(PhysicsControllerManager& manager, PhysicsScene& scene,
                                     const CapsuleControllerDesc& desc)
    : userData(desc.userData), manager(manager), scene(scene), desc(desc),
      capsule(desc.radius, desc.height), position(toBt(desc.position)), filtered(desc.position) {
    PhysicsActorDesc actorDesc;
    actorDesc.kind = ActorKinematic;
    actorDesc.globalPose = translation(position);
    ShapeDesc shape;
    shape.points = capsulePoints(desc.radius, desc.height);
    shape.groupMask = desc.groupMask;
    actorDesc.shapes.push_back(shape);
    // Stays null when the scene creates no actor; isValid then reports false, and the controller
    // must not be moved or placed.
    actor = scene.createActor(actorDesc);
}

PhysicsController::~PhysicsController() {
    if (actor != nullptr) scene.releaseActor(actor);
}

// Jumps without a sweep, so nothing is reported, and the filtered position follows at once instead
// of smoothing the jump.
void PhysicsController::setPosition(const Vector3& at) {
    if (!isFinite(at)) return;
    position = toBt(at);
    filtered = at;
    placeActor();
}

void PhysicsController::placeActor() {
    // Sets the pose outright, unlike moveGlobalPose, which would reach it only through the coming
    // sub-steps.
    actor->setGlobalPose(translation(position));
}

u32 PhysicsController::move(const Vector3& displacement, u32 groupsMask, f32 minDistance,
                            f32 sharpness) {
    const btVector3 d = toBt(displacement);
    const f32 length = d.length();
    // The negated comparison also refuses a NaN length or minDistance, and the zero test protects
    // the division below when minDistance is 0. A skipped move leaves the filtered position
    // unchanged too.
    if (!isFinite(displacement) || !(length >= minDistance) || length == 0.0f) return 0;
    moveDirection = fromBt(d / length);
    moveLength = length;
    const btVector3 start = position;
    std::vector<Sweep> hits;
    u32 flags = runPasses(d, groupsMask, desc.stepOffset, hits);
    if ((flags & SteepClimb) != 0) {
        // Both position and hits go back to the start, so the callback hears only of the run that
        // counts. A step offset of 0 cannot raise SteepClimb again.
        position = start;
        hits.clear();
        flags = runPasses(d, groupsMask, 0.0f, hits);
    }
    for (const Sweep& hit : hits)
        report(hit);
    // Read after the callbacks, so a setPosition made by one of them is kept.
    const Vector3 now = toVector(position);
    filtered.x = now.x;
    filtered.z = now.z;
    // Only climbing is smoothed: from 1.0 towards 1.4 with sharpness 0.25 gives 1.1, while a
    // descent is taken over at once.
    filtered.y = now.y > filtered.y ? filtered.y + (now.y - filtered.y) * sharpness : now.y;
    placeActor();
    return flags & (ControllerCollisionSides | ControllerCollisionUp | ControllerCollisionDown);
}

u32 PhysicsController::runPasses(const btVector3& displacement, u32 groupsMask, f32 stepOffset,
                                 std::vector<Sweep>& hits) {
    const btVector3 start = position;
    const btVector3 side(displacement.x(), 0.0f, displacement.z());
    const f32 upward = std::max(displacement.y(), 0.0f);
    u32 flags = 0;
    Sweep ceiling;
    const f32 risen =
        moveAlong(Up, (side.length2() > 0.0f ? stepOffset : 0.0f) + upward, groupsMask, ceiling);
    if (ceiling.hit) {
        flags |= ControllerCollisionUp;
        hits.push_back(ceiling);
    }
    if (slide(side, groupsMask, hits)) flags |= ControllerCollisionSides;
    Sweep ground;
    // Takes back only the step part of the rise. With a step offset of 0.5, a displacement of
    // (0.1, −0.2, 0) rises 0.5 and goes down up to 0.7. If a ceiling stops the rise short of the
    // upward part, the difference is clamped to 0.
    moveAlong(Down, std::max(risen - upward, 0.0f) + std::max(-displacement.y(), 0.0f), groupsMask,
              ground);
    if (!ground.hit) return flags;
    hits.push_back(ground);
    flags |= ControllerCollisionDown;
    // Climbing stops at the step offset: no standing on an edge above it, nor higher up a
    // slope too steep to walk.
    const f32 foot = start.y() - 0.5f * desc.height - desc.radius;
    // Tested only when the capsule ended higher, so level and downhill moves pass on any slope.
    // With the foot at 0.1 and a step offset of 0.5, a contact at 0.7 is 0.6 up and refused, while
    // one at 0.55 still has to pass the slope test.
    if (stepOffset > 0.0f && position.y() > start.y() + 1e-4f &&
        (ground.point.y() - foot > stepOffset + upward + 1e-3f ||
         surfaceSlope(ground, groupsMask) < desc.slopeLimit))
        flags |= SteepClimb;
    return flags;
}

// The up component of the surface the capsule came to stand on. On an edge the sweep's
// normal is the edge's: the surface just beyond the contact, seen from above, decides.
f32 PhysicsController::surfaceSlope(const Sweep& ground, u32 groupsMask) const {
    btVector3 inward(-ground.normal.x(), 0.0f, -ground.normal.z());
    if (inward.length2() > 1e-12f) inward.normalize();
    // The ray starts slightly beyond the contact, on the side away from the capsule, and reaches
    // from 0.05 above it to 0.05 below. On a box's edge it finds the flat top, with an up
    // component of 1; where it finds nothing, the sweep's normal stands.
    const btVector3 from = ground.point + inward * 0.02f + Up * 0.05f;
    PhysicsRaycastHit hit;
    if (!scene.raycastClosestSolid({fromBt(from), fromBt(Down)}, groupsMask, 0.1f, actor, hit))
        return ground.normal.y();
    return hit.worldNormal.y;
}

bool PhysicsController::sweep(const btVector3& from, const btVector3& to, u32 groupsMask,
                              Sweep& out) const {
    SweepCallback callback(from, to, actor, groupsMask);
    btTransform start, end;
    start.setIdentity();
    end.setIdentity();
    start.setOrigin(from);
    end.setOrigin(to);
    scene.getWorld().convexSweepTest(&capsule, start, end, callback, 0.0f);
    if (!callback.hasHit() || callback.shape == nullptr) return false;
    out.hit = true;
    out.fraction = callback.m_closestHitFraction;
    out.normal = callback.m_hitNormalWorld.normalized();
    out.point = callback.m_hitPointWorld;
    out.shape = callback.shape;
    return true;
}

// Moves up to distance along a unit direction, stopping the skin width short of a hit.
f32 PhysicsController::moveAlong(const btVector3& direction, f32 distance, u32 groupsMask,
                                 Sweep& hit) {
    if (!(distance > 0.0f)) return 0.0f;
    if (!sweep(position, position + direction * distance, groupsMask, hit)) {
        position += direction * distance;
        return distance;
    }
    // With a distance of 0.5, a hit at fraction 0.6 and a skin of 0.1, the capsule advances 0.2.
    // The skin is taken off along the path, and a capsule already closer than that stays put
    // rather than backing off.
    const f32 advance = std::max(hit.fraction * distance - desc.skinWidth, 0.0f);
    position += direction * advance;
    return advance;
}

// The horizontal pass: what it meets is a wall, along which the rest of the way slides.
bool PhysicsController::slide(btVector3 remaining, u32 groupsMask, std::vector<Sweep>& hits) {
    bool touched = false;
    // Each wall can turn the path into another, as in a corner; four attempts bound the work, and
    // any way left over is dropped.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const f32 length = remaining.length();
        if (length < 1e-6f) break;
        const btVector3 direction = remaining / length;
        Sweep hit;
        const f32 moved = moveAlong(direction, length, groupsMask, hit);
        if (!hit.hit) break;
        touched = true;
        hits.push_back(hit);
        // Flattening the normal keeps the slide horizontal, so a slope gives no height here. A
        // purely vertical normal leaves no direction to slide along.
        btVector3 wall(hit.normal.x(), 0.0f, hit.normal.z());
        if (wall.length2() < 1e-12f) break;
        wall.normalize();
        remaining = direction * (length - moved);
        // Removes the part that points into the wall: (0.3, 0, 0.4) against a wall normal of (−1,
        // 0, 0) becomes (0, 0, 0.4).
        remaining -= wall * remaining.dot(wall);
    }
    return touched;
}

void PhysicsController::report(const Sweep& hit) {
    if (desc.callback == nullptr) return;
    // Another walker is met through its kinematic actor, so it is looked up first; only the moving
    // controller's callback is told.
    if (PhysicsController* const other = manager.findController(hit.shape->actor)) {
        desc.callback->onControllerHit({this, other});
        return;
    }
    desc.callback->onShapeHit({this, hit.shape, fromBt(hit.point), fromBt(hit.normal),
                               moveDirection, moveLength});
}
