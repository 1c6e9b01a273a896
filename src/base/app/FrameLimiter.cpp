#include "base/app/FrameLimiter.h"

#include "base/util/FrameTimer.h"
#include "base/util/PerformanceCounter.h"

#include <algorithm>
#include <ctime>

SystemFrameClock& SystemFrameClock::getInstance() {
    static SystemFrameClock instance;
    return instance;
}

u64 SystemFrameClock::now() {
    return readPerformanceCounter();
}

void SystemFrameClock::sleepOneMillisecond() {
    const timespec oneMillisecond{0, 1000000};
    nanosleep(&oneMillisecond, nullptr);
}

FrameLimiter::FrameLimiter(IFrameClock& clock) : clock(clock) {}

f64 FrameLimiter::frameLimitMilliseconds(f32 limitFps) {
    // Also false for NaN: a limit that is no number limits nothing.
    return limitFps > 0.0f ? 1000.0 / limitFps : 0.0;
}

void FrameLimiter::begin() {
    start();
    FrameTimer::getInstance().update(static_cast<f32>(DefaultFrameMilliseconds), startTicks);
}

void FrameLimiter::start() {
    startTicks = clock.now();
    running = true;
}

f64 FrameLimiter::elapsedMilliseconds() {
    return running ? ticksToMilliseconds(clock.now() - startTicks) : 0.0;
}

f32 FrameLimiter::streamingBudget(bool limiterEnabled, f32 limitFps) {
    f64 target = DefaultFrameMilliseconds;
    if (limiterEnabled) target = std::max(frameLimitMilliseconds(limitFps), target);
    const f32 budget = static_cast<f32>(target - elapsedMilliseconds());
    return budget > MinStreamingBudget ? budget : MinStreamingBudget;
}

void FrameLimiter::waitForFrameEnd(bool limiterEnabled, f32 limitFps) {
    const f64 limit = frameLimitMilliseconds(limitFps);
    // A stopwatch that never started measures nothing to wait for (and would wait forever).
    if (!limiterEnabled || limit <= 0.0 || !running) return;
    while (limit - elapsedMilliseconds() > 3.0)
        clock.sleepOneMillisecond();
    while (limit - elapsedMilliseconds() > 0.05) {
    }
}

f64 FrameLimiter::endFrame(f32 limitFps, f32& smoothedFrameTime, f32& framesPerSecond) {
    const u64 now = clock.now();
    const f64 frameTime = running ? ticksToMilliseconds(now - startTicks) : 0.0;
    smoothedFrameTime =
        static_cast<f32>(frameTime * 0.10000000149011612 + smoothedFrameTime * 0.8999999985098839);
    framesPerSecond = 1000.0f / smoothedFrameTime;
    startTicks = now;
    running = true;
    FrameTimer::getInstance().update(static_cast<f32>(frameLimitMilliseconds(limitFps)), now);
    return frameTime;
}
