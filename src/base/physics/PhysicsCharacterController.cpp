/*
 * Keeps a capsule controller and a scene node in step. Moves and position jumps are queued between
 * updates; update first settles whether the node or the controller holds the newer position, then
 * applies the jump and runs the moves. Listener callbacks tell it when the node is moved from
 * outside or deleted. The user data on the controller's actor doubles as the sign that the link to
 * the node is alive: destroy clears it, and update then does nothing but empty its queues.
 */
#include "base/physics/PhysicsCharacterController.h"

#include "base/core/Log.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/RawTransformGroup.h"
#include "base/scene/SceneTypes.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsControllerManager.h"

#include <cmath>

namespace {
// True means refused, so callers return at once and leave the queue or pending position unchanged.
bool refuseNonFinite(bool finite, const char* what) {
    if (finite) return false;
    Log::getInstance().writeText("Physics: refused a non-finite ").writeText(what).writeText("\n");
    return true;
}
} // namespace

PhysicsCharacterController::PhysicsCharacterController(PhysicsControllerManager& manager,
                                                       PhysicsScene& scene,
                                                       RawTransformGroup* node, f32 radius,
                                                       f32 height, f32 stepOffset, f32 slopeLimit,
                                                       f32 skinWidth, u32 collisionMask,
                                                       f32 pushFactor)
    : manager(manager), node(node), pushScale(pushFactor / 1000.0f) {
    CapsuleControllerDesc desc;
    desc.position = nodeWorldPosition();
    // The limit arrives in degrees and is handed on as a cosine: 45 becomes about 0.707, and a
    // steeper limit gives a smaller number.
    desc.slopeLimit = std::cos(slopeLimit * 3.1415927f / 180.0f);
    desc.skinWidth = skinWidth;
    desc.stepOffset = stepOffset;
    desc.callback = this;
    desc.userData = this;
    desc.radius = radius;
    desc.height = height;
    desc.groupMask = collisionMask;
    controller = manager.createController(scene, desc);
    // Without a controller no listener is registered, and update and destroy both test for null.
    if (controller == nullptr) return;
    // Queries and triggers see the walker as its node.
    controller->getActor()->userData = new ScenegraphPhysicsContext::TransformGroupUserData(node);
    node->addWorldTransformationDirtyListener(this);
    node->addDeleteListener(this);
}

PhysicsCharacterController::~PhysicsCharacterController() {
    // Must come before the release, because destroy reaches the user data through the controller's
    // actor.
    destroy();
    if (controller != nullptr) manager.releaseController(controller);
}

Vector3 PhysicsCharacterController::nodeWorldPosition() const {
    const Matrix4& world = node->getWorldTransform();
    return {world[12], world[13], world[14]};
}

// The world position becomes the node's translation in its parent's frame.
void PhysicsCharacterController::writeNodePosition(const Vector3& world) {
    Vector3 local = world;
    if (RawTransformGroup* const parent = RawTransformGroup::asTransformGroup(node->getParent())) {
        Matrix4 inverse;
        // With a parent that cannot be inverted the node stays where it is for this update.
        if (!invertAffineMatrix(parent->getWorldTransform(), inverse)) return;
        transformPoint(world, local, inverse);
    }
    // Only the translation is replaced, so the node keeps its rotation and scale.
    Matrix4 transform = node->getLocalTransform();
    transform[12] = local.x;
    transform[13] = local.y;
    transform[14] = local.z;
    // Setting the transform can call onWorldTransformationDirty on this object. Without the flag
    // the controller's own write would look like an outside move and drop the queued moves. The
    // world transform is read before the flag falls, so a notice raised by that is ignored too.
    writingNodeTransform = true;
    node->setLocalTransform(transform, DirtyModePhysics);
    node->getWorldTransform();
    writingNodeTransform = false;
}

void PhysicsCharacterController::enqueueMove(const Vector3& displacement, u32 collisionMask) {
    // A move whose length is beyond the floats cannot be swept, any more than one that is
    // no number: the squared length is not finite for either.
    const f32 lengthSquared = displacement.x * displacement.x + displacement.y * displacement.y +
                              displacement.z * displacement.z;
    // A component of 1e20 is finite, but its square exceeds the float range, so the move is
    // refused.
    if (refuseNonFinite(std::isfinite(lengthSquared), "controller move")) return;
    moves.push_back({displacement, collisionMask});
}

void PhysicsCharacterController::setPendingPosition(const Vector3& position) {
    const bool finite = std::isfinite(position.x) && std::isfinite(position.y) &&
                        std::isfinite(position.z);
    if (refuseNonFinite(finite, "controller position")) return;
    // A later call before the next update replaces this position; jumps are not queued.
    pendingPosition = position;
    positionPending = true;
}

void PhysicsCharacterController::update(bool staticSceneChanged) {
    if (controller != nullptr && controller->getActor()->userData != nullptr) {
        // An outside move of the node wins over the controller's position. Otherwise the
        // controller's filtered position is written to the node before the moves run, so their
        // result reaches it in a later update.
        if (staticSceneChanged) controller->reportSceneChanged();
        if (nodeMoved)
            controller->setPosition(nodeWorldPosition());
        else
            writeNodePosition(controller->getFilteredPosition());
        // Applied after the node's position, so a requested jump overrides it, and before the
        // moves, which start from the new place. collisionFlags keeps the result of the last move
        // only.
        if (positionPending) {
            positionPending = false;
            controller->setPosition(pendingPosition);
        }
        for (const Move& move : moves)
            collisionFlags = controller->move(move.displacement, move.collisionMask, 0.000001f, 0.4f);
    }
    // Also done when the controller is gone, so moves do not pile up.
    moves.clear();
    nodeMoved = false;
}

void PhysicsCharacterController::destroy() {
    // Makes repeated calls harmless: the destructor runs this again after an earlier call or after
    // the node was deleted.
    if (node == nullptr || controller == nullptr || controller->getActor()->userData == nullptr)
        return;
    node->removeWorldTransformationDirtyListener(this);
    node->removeDeleteListener(this);
    delete static_cast<ScenegraphPhysicsContext::PhysicsUserData*>(controller->getActor()->userData);
    controller->getActor()->userData = nullptr;
}

void PhysicsCharacterController::onShapeHit(const ControllerShapeHit& hit) {
    PhysicsActor* const actor = hit.shape->actor;
    // Only a hit along an exactly horizontal direction pushes, so standing or landing on a body
    // does not. Kinematic bodies are left alone.
    if (!actor->isDynamic() || actor->isKinematic() || hit.dir.y != 0.0f) return;
    // With a pushFactor of 500 and a length of 0.2 the push is 0.1, applied against the surface
    // normal, that is into the body.
    const f32 push = hit.length * pushScale;
    actor->addForceAtPos({-hit.worldNormal.x * push, -hit.worldNormal.y * push,
                          -hit.worldNormal.z * push},
                         hit.worldPos, ForceModeImpulse, true);
}

void PhysicsCharacterController::onWorldTransformationDirty(ScenegraphNode*, u32) {
    if (writingNodeTransform) return;
    nodeMoved = true;
    // Moves queued before the outside change no longer fit the new place and are dropped; those
    // queued after it still run.
    moves.clear();
}

void PhysicsCharacterController::onNodeDeleted(Node*) {
    // The listeners are removed through the node, so this has to happen before the pointer is
    // cleared.
    destroy();
    node = nullptr;
}
