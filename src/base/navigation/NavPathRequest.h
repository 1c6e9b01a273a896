#pragma once

#include "base/util/MathTypes.h"

// One path query on a navigation mesh. Slopes are angles in radians; a path segment whose
// slope lies outside [minimumSlope, maximumSlope] costs slopePenalty times its length.
// The slope defaults are 1.57079, a little less than pi/2.
struct NavPathRequest {
    static constexpr f32 DefaultStepSize = 0.5f;
    static constexpr f32 DefaultMinimumSlope = -1.57079f;
    static constexpr f32 DefaultMaximumSlope = 1.57079f;
    static constexpr f32 DefaultSlopePenalty = 10000.0f;

    Vector3 start{0.0f, 0.0f, 0.0f};
    Vector3 end{1.0f, 0.0f, 1.0f};
    f32 stepSize = DefaultStepSize;
    f32 minimumSlope = DefaultMinimumSlope;
    f32 maximumSlope = DefaultMaximumSlope;
    f32 slopePenalty = DefaultSlopePenalty;
};
