#pragma once

#include "base/animals/AnimalAnimationBlender.h"
#include "base/animals/AnimalLocomotionConfig.h"
#include "base/physics/IRaycastReport.h"

#include <memory>

class LinearSpline;
class TransformGroup;
struct AnimalState;
struct AnimalWorld;

// Carries out one animal's commands: a move turns on the spot towards the path found on
// the navigation mesh, walks along it in fixed steps of 1/30 s with steering, gives way to
// neighbours in front and may end with a turn to a direction; graze, chew and sleep play
// their animation for a while and stand up. Every frame the animal is placed on the
// ground found by a downward ray and its animation is blended. Times in milliseconds.
class AnimalLocomotionSystem {
public:
    enum MotionState : u32 { TurnToPath = 1, Walk = 2, BlockedWait = 3, FinalTurn = 4 };
    enum AnimationState : i32 {
        WalkState = 0, StandState = 2, GrazeState = 3, SleepState = 4, ChewState = 5,
        TurnLeftState = 6, TurnRightState = 7
    };

    static constexpr f32 StepTime = 33.333336f;
    static constexpr f32 MaxStepAccumulator = 333.33337f;
    static constexpr f32 ArrivalDistanceSquared = 0.010000001f;
    static constexpr f32 NeighbourCosine = 0.7f;
    static constexpr f32 GroundMoveSquared = 0.0625f;
    static constexpr f32 GroundRayInterval = 2000.0f;
    static constexpr u32 GroundCollisionMask = 0x18;

    // Keeps the nearest hit of a ground ray.
    class RaycastReport : public IRaycastReport {
    public:
        bool onRaycastHit(RawTransformGroup* node, const Vector3& position, f32 distance,
                          const Vector3& normal, i32 pieceIndex) override;
        Vector3 hitPosition{0.0f, 0.0f, 0.0f};
        Vector3 hitNormal{0.0f, 1.0f, 0.0f};
    };

    AnimalLocomotionSystem();
    ~AnimalLocomotionSystem();

    // Places node at the animal's position and takes over the first CharacterSet found at
    // or below it (it leaves the engine's update list: the blender updates it).
    void init(AnimalState* state, AnimalWorld* world, const AnimalLocomotionConfig* config,
              TransformGroup* node, u32 runningNumber);
    void startCommand(const AnimalLocomotionCommand& command);
    void update(f32 dt, bool farAway);
    void deletePathSpline();
    // Lets go of the animal's node and character set: the animal is taken down.
    void release();

    bool isBusy() const { return busy; }
    bool hasSucceeded() const { return succeeded; }
    u32 getMotionState() const { return motionState; }
    f32 getRemainingTime() const { return remainingTime; }
    f32 getTotalTurnTime() const { return totalTurnTime; }
    f32 getPatience() const { return patience; }
    const Vector3& getTurnTarget() const { return turnTarget; }
    const Vector3& getVelocity() const { return velocity; }
    const AnimalLocomotionCommand& getCommand() const { return command; }
    const AnimalAnimationBlender& getBlender() const { return blender; }
    const LinearSpline* getPathSpline() const { return pathSpline.get(); }
    u32 getRunningNumber() const { return runningNumber; }

    // Angle between two unit directions, exactly 0 and pi near the ends.
    static f32 angleBetweenDirections(const Vector3& a, const Vector3& b);
    static CharacterSet* findCharacterSet(TransformGroup* node);
    // Whether a walk at position has reached target.
    static bool hasArrived(const Vector3& position, const Vector3& target);
    // Whether other lies ahead of a walker at position heading that way (more than about
    // 45 degrees off the heading is not ahead).
    static bool isAhead(const Vector3& position, const Vector3& heading, const Vector3& other);

private:
    void startMove();
    void startTimed(i32 animationState, u32& phase);
    void beginTurn(const Vector3& from, const Vector3& to);
    void startTurn(f32 angle);
    bool updateTurn(f32 dt);
    void updateMove(f32 dt);
    void updateWalk(f32 dt);
    void walkStep(f32 dt, bool& arrived, bool& gaveUp);
    Vector3 seekPoint() const;
    void arrive();
    void updateTimedAction(f32 dt, u32& phase);
    void followGround(f32 dt, bool farAway);
    bool groundRaycast(f32 probeHeight, const Vector3& position, f32& height, Vector3& normal);
    void finish(bool success);

    AnimalLocomotionCommand command;
    bool busy = false;
    bool succeeded = true;
    f32 remainingTime = 0.0f;
    f32 totalTurnTime = 0.0f;
    u32 motionState = 0;
    u32 grazePhase = 0;
    u32 sleepPhase = 0;
    u32 chewPhase = 0;
    Vector3 turnStart{1.0f, 0.0f, 0.0f};
    Vector3 turnTarget{1.0f, 0.0f, 0.0f};
    f32 turnTimePerRadian = 1500.0f;
    f32 patience;
    const AnimalLocomotionConfig* config = nullptr;
    TransformGroup* node = nullptr;
    AnimalAnimationBlender blender;
    AnimalWorld* world = nullptr;
    AnimalState* state = nullptr;
    u32 runningNumber = 0;
    std::unique_ptr<LinearSpline> pathSpline;
    Vector3 lastGroundCheckPosition{0.0f, 0.0f, 0.0f};
    f32 squaredMovement = 0.0f;
    f32 timeSinceGroundRay = 0.0f;
    f32 previousGroundHeight = 0.0f;
    f32 currentGroundHeight = 0.0f;
    Vector3 currentGroundNormal{0.0f, 1.0f, 0.0f};
    Vector3 previousGroundNormal{0.0f, 1.0f, 0.0f};
    bool groundRayPending = false;
    Vector3 walkPosition{0.0f, 0.0f, 0.0f};
    Vector3 walkHeading{0.0f, 0.0f, 0.0f};
    Vector3 velocity{0.0f, 0.0f, 0.0f};
    f32 maxForce = 0.01f;
    f32 maxSpeed = 0.03f;
    f32 stepAccumulator = 0.0f;
    f32 blockedTime = 0.0f;
};
