#pragma once

#include "base/util/MathTypes.h"

// One numbered animation state: a clip (a pair for states 0 and 1) with its start time
// and speed.
struct AnimalAnimationState {
    i32 clip0 = 0;
    i32 clip1 = 0;
    f32 start = 0.0f;
    f32 speed = 0.0f;
};

// How the animation passes from state0 to state1: through a clip, or (clip -1) by a
// cross-fade of blendTime milliseconds.
struct AnimalAnimationTransition {
    i32 state0 = 0;
    i32 state1 = 0;
    i32 clip = -1;
    f32 blendTime = 0.0f;
};

// The steering values and animation states of one animal type, read from its locomotion
// and animation files.
struct AnimalLocomotionConfig {
    static constexpr u32 MaxStates = 10;
    static constexpr u32 MaxTransitions = 10;
    static constexpr u8 NoTransition = 0xFF;

    f32 defaultBlendTime = 1250.0f;
    u32 stateCount = 0;
    AnimalAnimationState states[MaxStates];
    u32 transitionCount = 0;
    AnimalAnimationTransition transitions[16];
    // Row state0, column state1: the index of their transition, or NoTransition.
    u8 transitionTable[MaxStates][MaxStates];
    f32 steeringRadius = 1.15f;
    f32 maxSpeed = 0.03f;
    f32 maxForce = 0.01f;

    AnimalLocomotionConfig();
};

// What an action asks of an animal's locomotion.
struct AnimalLocomotionCommand {
    enum Kind : u32 { None = 0, Move = 1, Graze = 2, Chew = 3, Sleep = 4 };

    u32 kind = None;
    f32 duration = 0.0f;
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 direction{1.0f, 0.0f, 0.0f};
    bool faceDirection = false;
};

// Reads the steering values of the locomotion file fileName into config and then the
// states and transitions of the animation file it names (beside it). A file that does not
// load leaves the config as it is from there on. Transitions between states outside the
// table are refused with a "Warning: " line.
void readLocomotionConfig(const char* fileName, AnimalLocomotionConfig& config);
