#pragma once

#include "base/util/MathTypes.h"

#include <cfloat>

class AudioSource;

// Where an animal is heading and whether it should face a direction on arrival.
struct AnimalTarget {
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 direction{1.0f, 0.0f, 0.0f};
    bool faceDirection = false;
};

// Another animal close in front: its type, index, the gap between the two bodies and its
// position.
struct AnimalNeighbour {
    u32 typeIndex = 0;
    u32 indexInType = 0;
    f32 gap = FLT_MAX;
    Vector3 position{0.0f, 0.0f, 0.0f};
};

// The state of one animal, shared by its actions, its locomotion and the husbandry.
struct AnimalState {
    static constexpr u32 MaxNeighbours = 4;

    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 heading{1.0f, 0.0f, 0.0f};
    AnimalTarget target;
    i32 feedingPlaceIndex = -1;
    f32 slowingDistance = 0.2f;
    f32 radius = 1.0f;
    u32 neighbourCount = 0;
    AnimalNeighbour neighbours[MaxNeighbours];
    AudioSource* walkSound = nullptr;
    AudioSource* eatSound = nullptr;
    u32 typeIndex = 0;
    u32 indexInType = 0;

    void reset() { *this = AnimalState(); }
};
