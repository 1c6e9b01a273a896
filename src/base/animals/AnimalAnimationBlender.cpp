/*
 * Blends an animal's skeletal clips from its locomotion state and its movement. setState puts the
 * new state on tracks 0 and 1 and moves the old one to tracks 2 and 3, with an optional transition
 * clip between them. setPose records the distance moved and the yaw change, and update turns these
 * into clip speeds, times and weights, so a frame's pose should be set before its update. Until
 * init has run, all three do nothing. States and transitions whose clips are missing are masked
 * out once in init, and later steps check those masks.
 */
#include "base/animals/AnimalAnimationBlender.h"

#include "base/core/Log.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr f32 TurnThreshold = 0.19634955f; // pi / 16
constexpr f32 TurnRateSampleTime = 400.0f;
constexpr f32 TurnRateBlendTime = 200.0f;
constexpr f32 SpeedStep = 16.666668f;
constexpr f32 WalkSpeedScale = 700.0f;

// Turn states take their clip time from the angle turned, not from elapsed time.
bool isTurnState(i32 state) {
    return state == 6 || state == 7;
}

// These states play two clips at once, on neighbouring tracks, weighted by the turn rate.
bool isClipPair(i32 state) {
    return state == 0 || state == 1;
}

// The signed angle from a to b about the up axis.
f32 signedAngle(const Vector3& a, const Vector3& b, f32 side) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos would give
    // NaN; hence the clamp.
    const f32 angle = std::acos(std::clamp(dotProduct(a, b), -1.0f, 1.0f));
    return side > 0.0f ? -angle : angle;
}

void warnBadClip(const char* what, u32 index) {
    Log::getInstance()
        .writeText("Warning: Animal animation ")
        .writeText(what)
        .writeText(" ")
        .writeUInt(index)
        .writeText(" names a clip the character set does not have; it is not used.\n");
}

} // namespace

void AnimalAnimationBlender::reset() {
    releaseCharacterSet();
    config = nullptr;
    node = nullptr;
    previousState = currentState = NoState;
    transitionIndex = NoTransition;
    blendDuration = remainingBlendTime = 0.0f;
    transitionTrack = 1;
    transitionFinished = false;
    quarterTurn = QuarterTurn;
    turnAngle = 0.0f;
    turnClipSpeedScale = 1.0f;
    turnProgress = turnClipTime = 0.0f;
    active = false;
    lastPosition = {0.0f, 0.0f, 0.0f};
    lastForward = sampledForward = {1.0f, 0.0f, 0.0f};
    distanceMoved = smoothedWalkSpeed = speedStepAccumulator = yawChange = 0.0f;
    turnRateSampleTimer = blendedTurnRate = turnRate = previousTurnRate = 0.0f;
    usableStates = usableTransitions = 0;
}

// reset comes first because it drops the reference to the former set and clears the masks that
// refuseBadClips fills. That check reads config and characterSet, so it comes last.
void AnimalAnimationBlender::init(const AnimalLocomotionConfig* newConfig, TransformGroup* newNode,
                                  CharacterSet* set) {
    reset();
    config = newConfig;
    node = newNode;
    characterSet = set;
    characterSet->addRef();
    active = true;
    refuseBadClips();
}

void AnimalAnimationBlender::releaseCharacterSet() {
    if (characterSet != nullptr && characterSet->removeRef() == 0) delete characterSet;
    characterSet = nullptr;
}

bool AnimalAnimationBlender::clipExists(i32 clip) const {
    return clip >= 0 && static_cast<u32>(clip) < characterSet->getNumClips();
}

// Sets one bit per usable entry: a state 3 with a valid clip0 adds 8 to the mask, while state 0
// also needs its clip1. A transition clip of -1 is valid and means a blend time without a clip.
// The 32-bit masks limit both counts to 32.
void AnimalAnimationBlender::refuseBadClips() {
    for (u32 i = 0; i < config->stateCount; ++i) {
        const AnimalAnimationState& state = config->states[i];
        if (clipExists(state.clip0) && (!isClipPair(static_cast<i32>(i)) || clipExists(state.clip1)))
            usableStates |= 1u << i;
        else
            warnBadClip("state", i);
    }
    for (u32 j = 0; j < config->transitionCount; ++j) {
        const i32 clip = config->transitions[j].clip;
        if (clip == -1 || clipExists(clip))
            usableTransitions |= 1u << j;
        else
            warnBadClip("transition", j);
    }
}

bool AnimalAnimationBlender::isUsable(i32 state) const {
    return state >= 0 && state < static_cast<i32>(AnimalLocomotionConfig::MaxStates) &&
           (usableStates & (1u << state)) != 0;
}

// Owns the given track and the one after it. An unusable state clears both, so no clip of an
// earlier state keeps playing there.
void AnimalAnimationBlender::playState(i32 state, u32 track, f32 weightA, f32 weightB, f32 time) {
    if (!isUsable(state)) {
        for (u32 t = track; t < track + 2; ++t) {
            characterSet->clearTrackClip(t);
            characterSet->setTrackEnabled(t, false);
        }
        return;
    }
    const AnimalAnimationState& desc = config->states[state];
    characterSet->assignTrackClip(track, static_cast<u32>(desc.clip0));
    characterSet->setTrackEnabled(track, true);
    characterSet->setTrackLooping(track, true);
    characterSet->setTrackBlendWeight(track, weightA);
    if (isClipPair(state)) {
        characterSet->assignTrackClip(track + 1, static_cast<u32>(desc.clip1));
        characterSet->setTrackEnabled(track + 1, true);
        characterSet->setTrackLooping(track + 1, true);
        characterSet->setTrackBlendWeight(track + 1, weightB);
    } else {
        characterSet->setTrackEnabled(track + 1, false);
    }
    characterSet->setTrackTime(track, time);
    // Both tracks get the same time, which keeps the two clips of a pair in step.
    characterSet->setTrackTime(track + 1, time);
}

f32 AnimalAnimationBlender::setState(i32 newState, f32 angle) {
    if (!active) return blendDuration;
    turnAngle = angle;
    previousState = currentState;
    currentState = newState;
    turnRateSampleTimer = 0.0f;
    // The turn rate restarts from its present blended value and eases towards 0, so the walk blend
    // does not jump when the state changes.
    previousTurnRate = blendedTurnRate;
    turnRate = 0.0f;
    sampledForward = lastForward;
    if (isTurnState(newState)) {
        // Scales the turn so that it ends on a whole number of clip cycles, at least one. With
        // quarterTurn 1.5 and an angle of 4, trunc(2.67) gives 2 cycles and a scale of 3 / 4 =
        // 0.75; turning by 4 then advances 3, exactly two cycles. At or below TurnThreshold the
        // scale is 0 and the clip stands still.
        const f32 cycles = std::max(std::trunc(angle / quarterTurn), 1.0f);
        turnClipSpeedScale = angle > TurnThreshold ? cycles * quarterTurn / angle : 0.0f;
        turnProgress = 0.0f;
    }
    // Read before playState overwrites track 0, because the old state continues on track 2 with
    // these weights and this time.
    const f32 oldWeight0 = characterSet->getTrackBlendWeight(0);
    const f32 oldWeight1 = characterSet->getTrackBlendWeight(1);
    const f32 oldTime = characterSet->getTrackTime(0);
    playState(newState, 0, 0.0f, 0.0f, isUsable(newState) ? config->states[newState].start : 0.0f);
    playState(previousState, 2, oldWeight0, oldWeight1, oldTime);
    // A pair needs tracks 0 and 1 for itself, so its transition clip goes on 3; a single-clip
    // state leaves track 1 free.
    transitionTrack = isClipPair(newState) ? 3 : 1;
    blendDuration = config->defaultBlendTime;
    transitionIndex = NoTransition;
    if (isUsable(previousState) && isUsable(newState)) startTransition(previousState, newState);
    // Taken only now, since startTransition may have replaced the default blend time.
    remainingBlendTime = blendDuration;
    return blendDuration;
}

// Both states must have passed isUsable, which keeps the table indices in range. Without a usable
// entry the default blend time stands; an entry without a clip changes only that time.
void AnimalAnimationBlender::startTransition(i32 from, i32 to) {
    const u8 entry = config->transitionTable[from][to];
    if (entry == NoTransition || (usableTransitions & (1u << entry)) == 0) return;
    const AnimalAnimationTransition& transition = config->transitions[entry];
    if (transition.clip == -1) {
        blendDuration = transition.blendTime;
        return;
    }
    transitionIndex = entry;
    transitionFinished = false;
    // The blend lasts as long as the clip, which plays once, alone at full weight.
    blendDuration = characterSet->getClip(static_cast<u32>(transition.clip))->getDuration();
    characterSet->assignTrackClip(transitionTrack, static_cast<u32>(transition.clip));
    for (u32 t = 0; t < CharacterSet::NumTracks; ++t) characterSet->setTrackBlendWeight(t, 0.0f);
    characterSet->setTrackEnabled(transitionTrack, true);
    characterSet->setTrackTime(transitionTrack, 0.0f);
    characterSet->setTrackBlendWeight(transitionTrack, 1.0f);
    characterSet->setTrackSpeed(transitionTrack, 1.0f);
    characterSet->setTrackLooping(transitionTrack, false);
}

void AnimalAnimationBlender::setPose(const Vector3& position, const Vector3& forward, bool farAway) {
    if (!active) return;
    const Vector3 moved = position - lastPosition;
    distanceMoved = std::sqrt(dotProduct(moved, moved));
    lastPosition = position;
    yawChange = signedAngle(forward, lastForward, forward.z * lastForward.x - forward.x * lastForward.z);
    lastForward = forward;
    // A distant animal's node stays where it is, but position and direction have been recorded
    // above, so the next call measures only one step of movement.
    if (farAway) return;
    Matrix4 transform;
    setIdentityMatrix4x4(transform);
    rotationFromDirectionAndUp({0.0f, 1.0f, 0.0f}, forward, transform);
    transform[12] = position.x;
    transform[13] = position.y;
    transform[14] = position.z;
    node->setLocalTransform(transform, 0);
}

// Samples only while state 0 is current or previous, and only after more than 400 time units. A
// turn of 0.2 since the last sample gives a rate of 0.3.
void AnimalAnimationBlender::sampleTurnRate() {
    if ((currentState != 0 && previousState != 0) || turnRateSampleTimer <= TurnRateSampleTime) return;
    previousTurnRate = turnRate;
    turnRate = 1.5f * signedAngle(sampledForward, lastForward,
                                  sampledForward.z * lastForward.x - lastForward.z * sampledForward.x);
    sampledForward = lastForward;
    turnRateSampleTimer = 0.0f;
}

f32 AnimalAnimationBlender::walkBlendFactor() {
    const f32 r = std::min(turnRateSampleTimer / TurnRateBlendTime, 1.0f);
    blendedTurnRate = (1.0f - r) * previousTurnRate + r * turnRate;
    const f32 c = std::clamp(blendedTurnRate, -quarterTurn, quarterTurn);
    return 1.0f - (quarterTurn + c) / (2.0f * quarterTurn);
}

void AnimalAnimationBlender::advanceTurnClip() {
    if (isTurnState(previousState) && isUsable(previousState))
        characterSet->setTrackTime(2, turnClipTime);
    if (!isTurnState(currentState) || !isUsable(currentState)) return;
    // The absolute value lets turns to either side run the clip forwards. Progress wraps at
    // quarterTurn, one full clip: with quarterTurn 1.5, a progress of 0.75 in a clip of length
    // 1000 gives time 500.
    turnProgress += std::fabs(yawChange) * turnClipSpeedScale;
    if (turnProgress > quarterTurn) turnProgress -= quarterTurn;
    const AnimationClip* const clip =
        characterSet->getClip(static_cast<u32>(config->states[currentState].clip0));
    turnClipTime = clip->getDuration() * turnProgress / quarterTurn;
    characterSet->setTrackTime(0, turnClipTime);
}

f32 AnimalAnimationBlender::smoothWalkSpeed(f32 dt) {
    const f32 speed = dt > 0.0f ? distanceMoved / dt : 0.0f;
    speedStepAccumulator += dt;
    // Smoothing in fixed steps makes it depend on elapsed time, not on the frame rate. A dt of 40
    // from an empty accumulator runs two steps, taking a speed of 0 towards 1 to 0.5 and then
    // 0.75, and carries about 6.67 over.
    while (speedStepAccumulator > SpeedStep) {
        smoothedWalkSpeed = 0.5f * smoothedWalkSpeed + 0.5f * speed;
        speedStepAccumulator -= SpeedStep;
    }
    return smoothedWalkSpeed * WalkSpeedScale;
}

void AnimalAnimationBlender::applyStateWeight(i32 state, u32 track, f32 weight, f32 blend,
                                              f32 speedFactor) {
    if (!isUsable(state)) return;
    const f32 speed = config->states[state].speed * speedFactor;
    characterSet->setTrackSpeed(track, speed);
    if (!isClipPair(state)) {
        characterSet->setTrackBlendWeight(track, weight);
        return;
    }
    // The pair shares the state's weight, so the sum stays the same: weight 0.8 with blend 0.25
    // gives 0.2 and 0.6.
    characterSet->setTrackSpeed(track + 1, speed);
    characterSet->setTrackBlendWeight(track, weight * blend);
    characterSet->setTrackBlendWeight(track + 1, weight * (1.0f - blend));
}

void AnimalAnimationBlender::update(f32 dt, bool farAway) {
    if (!active) return;
    turnRateSampleTimer += dt;
    sampleTurnRate();
    const f32 blend = walkBlendFactor();
    advanceTurnClip();
    f32 currentFactor = 1.0f;
    f32 previousFactor = 1.0f;
    // Only state 0 follows the measured walking speed; other states keep a factor of 1.
    if (currentState == 0 || previousState == 0)
        (currentState == 0 ? currentFactor : previousFactor) = smoothWalkSpeed(dt);
    f32 currentWeight = 1.0f;
    // The timer runs until it drops below 0 and then rests there. With a duration of 200 and 150
    // left, the current state has weight 0.25.
    if (remainingBlendTime >= 0.0f) {
        remainingBlendTime -= dt;
        if (blendDuration > 0.0f)
            currentWeight = std::clamp(1.0f - remainingBlendTime / blendDuration, 0.0f, 1.0f);
    }
    // With no earlier state there is nothing to fade from, so the first state shows in full at
    // once.
    if (previousState == NoState) currentWeight = 1.0f;
    f32 previousWeight = 1.0f - currentWeight;
    if (transitionIndex != NoTransition) {
        if (remainingBlendTime >= 0.0f) {
            // While the transition clip plays it is the only one with weight, so both states are
            // held at 0.
            currentWeight = previousWeight = 0.0f;
        } else if (!transitionFinished) {
            characterSet->clearTrackClip(transitionTrack);
            characterSet->setTrackEnabled(transitionTrack, false);
            // Runs once, when the transition clip has ended: the current state takes over at full
            // weight and starts from time 0.
            for (u32 t = 0; t < CharacterSet::NumTracks; ++t)
                if (t != transitionTrack) characterSet->setTrackTime(t, 0.0f);
            transitionFinished = true;
        }
    }
    applyStateWeight(currentState, 0, currentWeight, blend, currentFactor);
    applyStateWeight(previousState, 2, previousWeight, blend, previousFactor);
    // For a distant animal the timers and weights above still advance, but the character set's own
    // update is left out.
    if (!farAway) characterSet->update(dt);
}
