/*
 * Turns commands into motion through a small state machine that update advances once per frame.
 * For a move, startCommand fetches a path and begins a turn; updateMove then goes on to walking,
 * which ends in a final turn, in a wait after being blocked, or directly in finish. The walk
 * steers its own copies of position and heading and writes them back to the shared AnimalState,
 * from which followGround derives the pose for the blender. init has to come first, since the
 * other steps follow the state and world pointers it stores.
 */
#include "base/animals/AnimalLocomotionSystem.h"

#include "base/animals/AnimalState.h"
#include "base/animals/AnimalWorld.h"
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/animals/IAnimalRaycaster.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/AudioSource.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/LinearSpline.h"
#include "base/scene/TransformGroup.h"
#include "base/util/Random.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Vector3 Up{0.0f, 1.0f, 0.0f};

f32 length(const Vector3& v) {
    return std::sqrt(dotProduct(v, v));
}

// v at unit length; a zero vector stays zero.
Vector3 normalized(const Vector3& v) {
    const f32 l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

Vector3 truncated(const Vector3& v, f32 maximum) {
    const f32 l = length(v);
    return l > maximum ? v * (maximum / l) : v;
}

f32 randomUnit() {
    return static_cast<f32>(RandomGenerator::getInstance().next()) /
           static_cast<f32>(RandomGenerator::MaxValue);
}

} // namespace

bool AnimalLocomotionSystem::RaycastReport::onRaycastHit(RawTransformGroup*, const Vector3& position,
                                                         f32, const Vector3& normal, i32) {
    // There is room for one hit, so a further call would overwrite it. Without a call the defaults
    // stay, which is why groundRaycast looks at the hit count before using them.
    hitPosition = position;
    hitNormal = normal;
    return false;
}

// Patience is drawn once per animal between 500 and 900 ms; a draw of half MaxValue gives 700.
AnimalLocomotionSystem::AnimalLocomotionSystem() : patience(500.0f + 400.0f * randomUnit()) {}

AnimalLocomotionSystem::~AnimalLocomotionSystem() = default;

// Both vectors must have unit length. Rounding can push their dot product slightly past 1 or -1,
// where acos gives NaN, so both ends are answered without it.
f32 AnimalLocomotionSystem::angleBetweenDirections(const Vector3& a, const Vector3& b) {
    const f32 d = dotProduct(a, b);
    if (d >= 0.999999f) return 0.0f;
    if (d < -0.999999f) return 3.1415927f;
    return std::acos(d);
}

// The limit amounts to 0.1 units, and a difference in height counts towards it.
bool AnimalLocomotionSystem::hasArrived(const Vector3& position, const Vector3& target) {
    return lengthSquared(target - position) < ArrivalDistanceSquared;
}

// heading must have unit length for the product to be a cosine. A neighbour exactly at position
// normalises to zero, gives 0 and so is not ahead.
bool AnimalLocomotionSystem::isAhead(const Vector3& position, const Vector3& heading,
                                     const Vector3& other) {
    return dotProduct(normalized(other - position), heading) > NeighbourCosine;
}

// Searches depth first, so a group's own set wins over those below it. A child of another type
// becomes null in the cast, which the recursive call answers at once.
CharacterSet* AnimalLocomotionSystem::findCharacterSet(TransformGroup* root) {
    if (root == nullptr) return nullptr;
    if (auto* const own = dynamic_cast<CharacterSet*>(root->getCharacterSet())) return own;
    for (u32 i = 0; i < root->getNumChildren(); ++i) {
        auto* const child = dynamic_cast<TransformGroup*>(root->getChildAt(i));
        if (CharacterSet* const found = findCharacterSet(child)) return found;
    }
    return nullptr;
}

// state, world, config and node are kept as plain pointers, so the caller's objects must stay
// alive while they are used here. A node without a character set is still placed, but the blender
// stays reset.
void AnimalLocomotionSystem::init(AnimalState* animalState, AnimalWorld* animalWorld,
                                  const AnimalLocomotionConfig* animalConfig,
                                  TransformGroup* animalNode, u32 number) {
    state = animalState;
    world = animalWorld;
    config = animalConfig;
    node = animalNode;
    runningNumber = number;
    node->setTranslation(state->position);
    lastGroundCheckPosition = state->position;
    previousGroundHeight = currentGroundHeight = state->position.y;
    currentGroundNormal = previousGroundNormal = Up;
    // Makes the first followGround cast a ray whatever the movement and time counters hold.
    groundRayPending = true;
    walkPosition = walkHeading = velocity = {0.0f, 0.0f, 0.0f};
    maxForce = config->maxForce;
    maxSpeed = config->maxSpeed;
    blender.reset();
    CharacterSet* const set = findCharacterSet(node);
    if (set == nullptr) return;
    blender.init(config, node, set);
    UpdateableManager::getInstance().removeUpdateable(set);
}

void AnimalLocomotionSystem::deletePathSpline() {
    pathSpline.reset();
}

void AnimalLocomotionSystem::release() {
    node = nullptr;
    blender.reset();
}

void AnimalLocomotionSystem::startCommand(const AnimalLocomotionCommand& newCommand) {
    command = newCommand;
    busy = true;
    succeeded = true;
    switch (command.kind) {
    case AnimalLocomotionCommand::Move: startMove(); break;
    case AnimalLocomotionCommand::Graze: startTimed(GrazeState, grazePhase); break;
    case AnimalLocomotionCommand::Chew: startTimed(ChewState, chewPhase); break;
    case AnimalLocomotionCommand::Sleep: startTimed(SleepState, sleepPhase); break;
    default: break;
    }
}

// phase is the counter of the command being started: 0 while the action plays, 1 while the animal
// stands up again.
void AnimalLocomotionSystem::startTimed(i32 animationState, u32& phase) {
    blender.setState(animationState, 0.0f);
    remainingTime = command.duration;
    phase = 0;
}

// The path leads to command.position, while walkStep measures arrival against
// state->target.position, so the caller has to keep the two in agreement. Without a usable path
// the command has already failed when startCommand returns.
void AnimalLocomotionSystem::startMove() {
    motionState = TurnToPath;
    DetourNavigationMeshQuery* const query = world->navigationQuery;
    NavigationMeshPath* path = nullptr;
    if (query != nullptr) {
        NavPathRequest request;
        request.start = state->position;
        request.end = command.position;
        path = query->findPath(request);
    }
    if (path == nullptr || path->failed || path->points.empty()) {
        if (path != nullptr) query->releasePath(path);
        finish(false);
        return;
    }
    pathSpline = std::make_unique<LinearSpline>(path->points.data(),
                                                static_cast<u32>(path->points.size()));
    // A path of one point: the animal turns toward where it was sent.
    const Vector3 towards = path->points.size() > 1 ? path->points[1] : command.position;
    // Released only now, because the spline and towards are both built from its points.
    query->releasePath(path);
    Vector3 target = normalized(towards - state->position);
    // If the next point is where the animal stands there is no direction to take. Keeping the
    // heading gives an angle of 0, and the turn is over at the next update.
    if (lengthSquared(target) == 0.0f) target = state->heading;
    beginTurn(state->heading, target);
}

// The time grows with the angle: a quarter turn takes 1.5708 * 1500, about 2356 ms.
void AnimalLocomotionSystem::beginTurn(const Vector3& from, const Vector3& to) {
    turnStart = from;
    turnTarget = to;
    const f32 angle = angleBetweenDirections(turnStart, turnTarget);
    remainingTime = totalTurnTime = angle * turnTimePerRadian;
    startTurn(angle);
}

void AnimalLocomotionSystem::startTurn(f32 angle) {
    // Opposite directions leave the plane of the turn undefined, so the target is pushed a little
    // sideways. From (1, 0, 0) to (-1, 0, 0) the push adds (0, 0, 0.01), side becomes about -0.01
    // and TurnRightState is chosen.
    if (dotProduct(turnStart, turnTarget) < -0.999f)
        turnTarget = normalized(turnTarget + crossProduct(turnStart, Up) * 0.01f);
    const f32 side = turnStart.z * turnTarget.x - turnStart.x * turnTarget.z;
    blender.setState(side > 0.0f ? TurnLeftState : TurnRightState, angle);
}

void AnimalLocomotionSystem::finish(bool success) {
    busy = false;
    succeeded = success;
}

void AnimalLocomotionSystem::update(f32 dt, bool farAway) {
    if (busy) {
        switch (command.kind) {
        case AnimalLocomotionCommand::Move: updateMove(dt); break;
        case AnimalLocomotionCommand::Graze: updateTimedAction(dt, grazePhase); break;
        case AnimalLocomotionCommand::Chew: updateTimedAction(dt, chewPhase); break;
        case AnimalLocomotionCommand::Sleep: updateTimedAction(dt, sleepPhase); break;
        default: break;
        }
    }
    // Comes after the command so that the pose uses this frame's position and heading, and runs
    // without a command too, so an idle animal stays on the ground.
    followGround(dt, farAway);
    blender.update(dt, farAway);
    if (state->walkSound != nullptr) {
        // Without a maximum speed (a locomotion file that names none) the animal stands.
        const f32 speedShare = maxSpeed > 0.0f ? length(velocity) / maxSpeed : 0.0f;
        state->walkSound->setVolume(speedShare * 0.9f + 0.1f);
    }
}

void AnimalLocomotionSystem::followGround(f32 dt, bool farAway) {
    const Vector3 position = state->position;
    // Adds up the squares of the single moves, not the square of the whole way: seven moves of 0.1
    // give 0.07 and pass the limit of 0.0625.
    squaredMovement += lengthSquared(position - lastGroundCheckPosition);
    lastGroundCheckPosition = position;
    timeSinceGroundRay += dt;
    const bool pending = groundRayPending;
    if ((squaredMovement > GroundMoveSquared && !farAway) || timeSinceGroundRay > GroundRayInterval ||
        pending) {
        previousGroundHeight = currentGroundHeight;
        previousGroundNormal = currentGroundNormal;
        groundRaycast(world->groundProbeHeight, position, currentGroundHeight, currentGroundNormal);
        squaredMovement = 0.0f;
        timeSinceGroundRay = 0.0f;
    }
    // Fades from the previous ground sample to the current one. w is 0 right after a ray and
    // reaches 1 at a squaredMovement of 0.0625 or after 2000 ms, the same limits that call for the
    // next ray.
    const f32 w = std::max(std::min(16.0f * squaredMovement, 1.0f), timeSinceGroundRay / GroundRayInterval);
    // The first sample has nothing to fade from, so both samples are made equal and w has no
    // effect.
    if (pending) {
        previousGroundHeight = currentGroundHeight;
        previousGroundNormal = currentGroundNormal;
        groundRayPending = false;
    }
    const f32 y = previousGroundHeight * (1.0f - w) + currentGroundHeight * w;
    const Vector3 n = previousGroundNormal * (1.0f - w) + currentGroundNormal * w;
    // The double cross product lays the heading into the ground plane. With normal (-0.6, 0.8, 0)
    // the heading (1, 0, 0) becomes (0.8, 0.6, 0), pointing up the slope.
    Vector3 forward = normalized(crossProduct(crossProduct(n, state->heading), n));
    if (lengthSquared(forward) == 0.0f) forward = {1.0f, 0.0f, 0.0f};
    blender.setPose({position.x, y, position.z}, forward, farAway);
}

// The ray starts probeHeight above the position and reaches as far below it. Without a hit the
// ground counts as level at the animal's own height.
bool AnimalLocomotionSystem::groundRaycast(f32 probeHeight, const Vector3& position, f32& height,
                                           Vector3& normal) {
    RaycastReport report;
    const Vector3 origin{position.x, position.y + probeHeight, position.z};
    const bool hit = world->raycaster != nullptr &&
                     world->raycaster->raycast(origin, {0.0f, -1.0f, 0.0f}, &report, 2.0f * probeHeight,
                                               true, GroundCollisionMask, true) > 0;
    height = hit ? report.hitPosition.y : position.y;
    normal = hit ? report.hitNormal : Up;
    return hit;
}

// A turn of no length has no time remaining and returns true before the division by totalTurnTime.
bool AnimalLocomotionSystem::updateTurn(f32 dt) {
    remainingTime -= dt;
    if (remainingTime > 0.0f) {
        slerpVector3(state->heading, turnStart, turnTarget, 1.0f - remainingTime / totalTurnTime);
        return false;
    }
    return true;
}

void AnimalLocomotionSystem::updateMove(f32 dt) {
    switch (motionState) {
    case TurnToPath:
        if (!updateTurn(dt)) break;
        blender.setState(WalkState, 0.0f);
        motionState = Walk;
        // The walk starts from the shared state, as the turn has changed only the heading there.
        walkPosition = state->position;
        walkHeading = state->heading;
        velocity = {0.0f, 0.0f, 0.0f};
        stepAccumulator = 0.0f;
        break;
    case Walk: updateWalk(dt); break;
    case BlockedWait:
        remainingTime -= dt;
        if (remainingTime <= 0.0f) finish(false);
        break;
    case FinalTurn:
        if (!updateTurn(dt)) break;
        blender.setState(StandState, 0.0f);
        finish(true);
        break;
    default: break;
    }
}

// Aims at a point on the path ahead of the one closest to the walker. With a maxSpeed of 0.03 it
// lies about 1 unit further along.
Vector3 AnimalLocomotionSystem::seekPoint() const {
    const f32 splineLength = pathSpline->getLength();
    if (splineLength <= 0.0f) return state->target.position;
    Vector3 seek;
    pathSpline->evaluate(pathSpline->findClosestParameter(walkPosition) +
                             maxSpeed * StepTime / splineLength,
                         seek);
    return seek;
}

// velocity is the distance covered in one step, so it is added to the position without a time
// factor.
void AnimalLocomotionSystem::walkStep(f32 dt, bool& arrived, bool& gaveUp) {
    const Vector3 target = state->target.position;
    f32 distance = length(target - walkPosition);
    const Vector3 seek = seekPoint();
    // Starting from the distance to the target leaves out neighbours that are further away than
    // the target itself.
    f32 minimumGap = distance;
    bool blocked = false;
    for (u32 i = 0; i < state->neighbourCount; ++i) {
        const AnimalNeighbour& neighbour = state->neighbours[i];
        if (isAhead(walkPosition, walkHeading, neighbour.position) && neighbour.gap < minimumGap) {
            minimumGap = neighbour.gap;
            blocked = true;
        }
    }
    Vector3 offset = target - walkPosition;
    if (blocked) {
        // A blocked animal treats the gap as its distance to go, so it slows down behind the
        // neighbour as it would before its target.
        distance = minimumGap;
        Vector3 ahead = seek - walkPosition;
        if (length(ahead) < 0.000001f) ahead = walkHeading;
        offset = normalized(ahead) * minimumGap;
        blockedTime += dt;
    } else {
        blockedTime = 0.0f;
    }
    if (blockedTime > patience) {
        velocity = {0.0f, 0.0f, 0.0f};
        blockedTime = 0.0f;
        remainingTime = blender.setState(StandState, 0.0f);
        motionState = BlockedWait;
        gaveUp = true;
        return;
    }
    Vector3 desired{0.0f, 0.0f, 0.0f};
    // Within slowingDistance the wanted speed falls in proportion: 0.1 left of 0.2 gives half of
    // maxSpeed. With a distance of 0 or less the wanted velocity stays zero and nothing is divided
    // by it.
    if (distance > state->slowingDistance)
        desired = seek - walkPosition;
    else if (distance > 0.0f)
        desired = offset * (std::min(distance / state->slowingDistance * maxSpeed, maxSpeed) / distance);
    velocity = truncated(velocity + truncated(desired - velocity, maxForce), maxSpeed);
    walkPosition = walkPosition + velocity;
    // At a standstill the old heading is kept, since a zero heading would make isAhead miss the
    // neighbours in front.
    if (length(velocity) > 0.0f) walkHeading = normalized(velocity);
    arrived = hasArrived(walkPosition, target);
}

// A frame of 50 ms runs one step and keeps about 16.7 ms for the next; a very long frame is cut to
// ten steps. Arriving or giving up drops the time left over.
void AnimalLocomotionSystem::updateWalk(f32 dt) {
    stepAccumulator = std::min(stepAccumulator + dt, MaxStepAccumulator);
    // Counted in double precision: in single precision the full accumulator of ten steps
    // rounds down to nine.
    f64 accumulated = stepAccumulator;
    bool arrived = false;
    bool gaveUp = false;
    while (accumulated > StepTime && !arrived && !gaveUp) {
        walkStep(dt, arrived, gaveUp);
        accumulated = arrived || gaveUp ? 0.0 : accumulated - StepTime;
    }
    stepAccumulator = static_cast<f32>(accumulated);
    // Written back before arrive, which begins the final turn from state->heading.
    state->position = walkPosition;
    state->heading = walkHeading;
    if (arrived) arrive();
}

void AnimalLocomotionSystem::arrive() {
    velocity = {0.0f, 0.0f, 0.0f};
    if (command.faceDirection) {
        beginTurn(state->heading, normalized(command.direction));
        motionState = FinalTurn;
        return;
    }
    blender.setState(StandState, 0.0f);
    finish(true);
}

// When the action's time is up, the time returned by setState becomes the wait for standing up,
// and the command finishes after that.
void AnimalLocomotionSystem::updateTimedAction(f32 dt, u32& phase) {
    remainingTime -= dt;
    if (remainingTime > 0.0f) return;
    if (phase == 0) {
        remainingTime = blender.setState(StandState, 0.0f);
        phase = 1;
    } else {
        finish(true);
    }
}
