#pragma once

#include "base/scene/Node.h"
#include "base/scene/ScenegraphNode.h"
#include "base/util/MathTypes.h"
#include "platform/physics/PhysicsController.h"

#include <vector>

class PhysicsControllerManager;
class PhysicsScene;
class RawTransformGroup;

// A walking character: a capsule controller of the physics layer bound to the transform node
// that shows it. The node follows the controller after every step (in its parent's frame);
// moving the node from outside teleports the controller and drops the moves queued before.
// Scripted moves are queued and run in the next apply step. Walking sideways into a dynamic
// body pushes it with an impulse of the move's length times the push factor / 1000.
// A deleted node detaches the controller, as destroy does.
class PhysicsCharacterController : public IControllerHitReport,
                                   public ScenegraphNode::WorldTransformationDirtyListener,
                                   public Node::DeleteListener {
public:
    // The capsule stands where the node is in the world; slope limit in degrees.
    PhysicsCharacterController(PhysicsControllerManager& manager, PhysicsScene& scene,
                               RawTransformGroup* node, f32 radius, f32 height, f32 stepOffset,
                               f32 slopeLimit, f32 skinWidth, u32 collisionMask, f32 pushFactor);
    ~PhysicsCharacterController() override;
    PhysicsCharacterController(const PhysicsCharacterController&) = delete;
    PhysicsCharacterController& operator=(const PhysicsCharacterController&) = delete;

    bool isValid() const { return controller != nullptr; }
    // Non-finite moves and positions are refused with a "Physics: " line.
    void enqueueMove(const Vector3& displacement, u32 collisionMask);
    void setPendingPosition(const Vector3& position);
    // The apply step's work: place the node, then a pending position, then the queued moves.
    void update(bool staticSceneChanged);
    // Detaches from the node; the capsule stays until the object is deleted.
    void destroy();
    // Bits 1 sides, 2 up, 4 down of the last move.
    u32 getCollisionFlags() const { return collisionFlags; }
    PhysicsController* getController() const { return controller; }
    // Null once the node was deleted.
    RawTransformGroup* getNode() const { return node; }

    void onShapeHit(const ControllerShapeHit& hit) override;
    void onControllerHit(const ControllersHit&) override {}
    void onWorldTransformationDirty(ScenegraphNode* node, u32 mode) override;
    void onNodeDeleted(Node* node) override;

private:
    struct Move {
        Vector3 displacement;
        u32 collisionMask;
    };

    Vector3 nodeWorldPosition() const;
    void writeNodePosition(const Vector3& world);

    PhysicsControllerManager& manager;
    PhysicsController* controller = nullptr;
    RawTransformGroup* node;
    std::vector<Move> moves;
    u32 collisionFlags = 0;
    bool nodeMoved = false;
    f32 pushScale;
    bool writingNodeTransform = false;
    bool positionPending = false;
    Vector3 pendingPosition = {0.0f, 0.0f, 0.0f};
};
