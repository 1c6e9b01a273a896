#pragma once

#include "base/util/Types.h"

// Measures the frame time the main loop hands to every per-frame update. Each update ends
// the running measurement and starts the next, so the first update hands out 0.
class FrameTimer {
public:
    // The longest frame time handed out, unless the frame limit is longer.
    static constexpr f32 MaxFrameTime = 66.666664f;

    static FrameTimer& getInstance();

    FrameTimer() = default;

    // limit: the frame limit in milliseconds; the frame time is capped at the larger of
    // limit and MaxFrameTime.
    void update(f32 limit);
    // Same, with the counter reading given.
    void update(f32 limit, u64 now);

    // Milliseconds of the current frame.
    f32 getFrameTime() const { return frameTime; }
    // Sum of all frame times handed out: the engine's running time in milliseconds.
    f64 getTotalTime() const { return total; }

private:
    f64 total = 0.0;
    f32 frameTime = 0.0f;
    u64 start = 0;
    bool running = false;
    f64 lastElapsed = 0.0;
};
