#pragma once

#include "base/util/Random.h"

// The next number of the engine's generator as a fraction 0..1, as particle systems,
// emitter shapes and precipitation draw it.
inline f32 particleRandom() {
    return static_cast<f32>(RandomGenerator::getInstance().next()) /
           static_cast<f32>(RandomGenerator::MaxValue);
}
