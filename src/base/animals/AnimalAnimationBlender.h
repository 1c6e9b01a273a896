#pragma once

#include "base/animals/AnimalLocomotionConfig.h"

class CharacterSet;
class TransformGroup;

// Drives an animal's CharacterSet from numbered animation states: the current state on
// tracks 0 (and 1 for the walk pair), the previous one on tracks 2 (and 3), cross-fading
// between them or playing a transition clip on the transition track. Turn clips follow
// the actual turning; the walk pair is blended by the turning rate. Times in milliseconds.
class AnimalAnimationBlender {
public:
    static constexpr u8 NoTransition = AnimalLocomotionConfig::NoTransition;
    static constexpr i32 NoState = -1;
    static constexpr f32 QuarterTurn = 0.7853982f;

    AnimalAnimationBlender() { reset(); }
    ~AnimalAnimationBlender() { releaseCharacterSet(); }
    AnimalAnimationBlender(const AnimalAnimationBlender&) = delete;
    AnimalAnimationBlender& operator=(const AnimalAnimationBlender&) = delete;

    // Inactive again, without a node, and no longer holding the character set.
    void reset();
    // Becomes active with the set, which it holds a counted reference to until reset: a
    // script that deletes the animated nodes does not take the set from under the blender.
    // States and transitions whose clips the set lacks are refused (a "Warning: " line
    // each) and then play nothing.
    void init(const AnimalLocomotionConfig* config, TransformGroup* node, CharacterSet* set);
    // Switches to newState and returns how long the change of animation takes (ms);
    // inactive, only returns the last blend duration.
    f32 setState(i32 newState, f32 turnAngle);
    // Places the node at position facing forward (unless far away) and records the motion.
    void setPose(const Vector3& position, const Vector3& forward, bool farAway);
    void update(f32 dt, bool farAway);

    bool isActive() const { return active; }
    i32 getCurrentState() const { return currentState; }
    i32 getPreviousState() const { return previousState; }
    f32 getBlendDuration() const { return blendDuration; }
    f32 getTurnClipSpeedScale() const { return turnClipSpeedScale; }
    u32 getTransitionIndex() const { return transitionIndex; }
    u32 getTransitionTrack() const { return transitionTrack; }
    CharacterSet* getCharacterSet() const { return characterSet; }

private:
    void releaseCharacterSet();
    bool isUsable(i32 state) const;
    bool clipExists(i32 clip) const;
    void refuseBadClips();
    void playState(i32 state, u32 track, f32 weightA, f32 weightB, f32 time);
    void startTransition(i32 from, i32 to);
    void sampleTurnRate();
    f32 walkBlendFactor();
    void advanceTurnClip();
    f32 smoothWalkSpeed(f32 dt);
    void applyStateWeight(i32 state, u32 track, f32 weight, f32 blend, f32 speedFactor);

    const AnimalLocomotionConfig* config;
    TransformGroup* node;
    CharacterSet* characterSet = nullptr;
    i32 previousState;
    i32 currentState;
    u32 transitionIndex;
    f32 blendDuration;
    f32 remainingBlendTime;
    u32 transitionTrack;
    bool transitionFinished;
    f32 quarterTurn;
    f32 turnAngle;
    f32 turnClipSpeedScale;
    f32 turnProgress;
    f32 turnClipTime;
    bool active;
    Vector3 lastPosition;
    Vector3 lastForward;
    f32 distanceMoved;
    f32 smoothedWalkSpeed;
    f32 speedStepAccumulator;
    f32 yawChange;
    f32 turnRateSampleTimer;
    Vector3 sampledForward;
    f32 blendedTurnRate;
    f32 turnRate;
    f32 previousTurnRate;
    // States and transitions found usable with the set (bit per index).
    u32 usableStates;
    u32 usableTransitions;
};
