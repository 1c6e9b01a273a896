#pragma once

#include "base/util/MathTypes.h"
#include "platform/xaudio2/VoiceTypes.h"

#include <array>

// The listener and emitters of the spatial calculation, in world units; velocities in
// units per second.
struct SpatialListener {
    Vector3 forward = {1.0f, 0.0f, 0.0f};
    Vector3 up = {0.0f, 1.0f, 0.0f};
    Vector3 position = {0.0f, 0.0f, 0.0f};
    Vector3 velocity = {0.0f, 0.0f, 0.0f};
};

struct SpatialEmitter {
    Vector3 forward = {1.0f, 0.0f, 0.0f};
    Vector3 up = {0.0f, 1.0f, 0.0f};
    Vector3 position = {0.0f, 0.0f, 0.0f};
    Vector3 velocity = {0.0f, 0.0f, 0.0f};
    u32 channelCount = 1; // every channel sits at the emitter's position
};

// A point of a distance curve: the level at a world distance from the listener.
struct CurvePoint {
    f32 distance;
    f32 level;
};

struct SpatialResult {
    // levels[destination * source channels + source], the curve's level included
    std::array<f32, VoiceMaxSourceChannels * VoiceMaxOutputChannels> matrix{};
    f32 dopplerFactor = 1.0f;
    f32 distance = 0.0f;
    f32 curveLevel = 1.0f;
};
