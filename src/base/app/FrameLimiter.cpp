/*
 * Paces a loop by measuring each frame from one shared start tick, sleeping towards the frame's
 * end and spinning over the remainder. begin runs once before the loop; within a frame
 * streamingBudget and waitForFrameEnd read the time since startTicks, and endFrame comes last
 * because it moves startTicks on. With busy waiting on, the lateness of completed sleeps fills a
 * ring of samples, which sets how early the next sleep ends.
 */
#include "base/app/FrameLimiter.h"

#include "base/util/FrameTimer.h"
#include "base/util/PerformanceCounter.h"

#include <algorithm>
#include <cmath>
#include <ctime>

SystemFrameClock& SystemFrameClock::getInstance() {
    static SystemFrameClock instance;
    return instance;
}

u64 SystemFrameClock::now() {
    return readPerformanceCounter();
}

// The performance counter is CLOCK_MONOTONIC in nanoseconds.
void SystemFrameClock::sleepUntil(u64 deadline) {
    // The nanosecond part must stay below one second, hence the split: 2500000000 becomes 2 s and
    // 500000000 ns.
    const timespec until{static_cast<time_t>(deadline / 1000000000u),
                         static_cast<long>(deadline % 1000000000u)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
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
    // At 30 fps with 5 ms elapsed, 33.3 - 5 leaves 28.3 ms. At 120 fps the target stays 16.7, and
    // after 12 ms the 4.7 left is raised to 10.
    if (limiterEnabled) target = std::max(frameLimitMilliseconds(limitFps), target);
    const f32 budget = static_cast<f32>(target - elapsedMilliseconds());
    return budget > MinStreamingBudget ? budget : MinStreamingBudget;
}

static u64 millisecondsToTicks(f64 milliseconds) {
    return static_cast<u64>(std::llround(milliseconds * getPerformanceFrequency() / 1000.0));
}

f64 FrameLimiter::spinMilliseconds() const {
    return spin;
}

void FrameLimiter::setBusyWait(bool enabled) {
    busyWait = enabled;
}

// A high quantile rather than the peak: one wake-up delayed by a busy machine does not
// make every frame of the next second spin.
void FrameLimiter::noteWakeUpLateness(u64 lateTicks) {
    lateness[nextLateness] = lateTicks;
    nextLateness = (nextLateness + 1) % LatenessSamples;
    latenessCount = std::min(latenessCount + 1, LatenessSamples);
    // nth_element reorders its input, so it gets a copy and the ring keeps its order of age. With
    // 64 samples the index is 64 - 1 - 4 = 59, which leaves four larger ones out; below 16 samples
    // it is the maximum.
    std::array<u64, LatenessSamples> sorted = lateness;
    const auto quantile = sorted.begin() + (latenessCount - 1 - latenessCount / 16);
    std::nth_element(sorted.begin(), quantile, sorted.begin() + latenessCount);
    spin = std::clamp(ticksToMilliseconds(*quantile) + SpinGuardMilliseconds, MinSpinMilliseconds,
                      MaxSpinMilliseconds);
}

void FrameLimiter::waitForFrameEnd(bool limiterEnabled, f32 limitFps) {
    const f64 limit = frameLimitMilliseconds(limitFps);
    // A stopwatch that never started measures nothing to wait for (and would wait forever).
    if (!limiterEnabled || limit <= 0.0 || !running) return;
    const f64 sleepMilliseconds = busyWait ? limit - spinMilliseconds() : limit;
    // The spin can exceed a very short limit: 0.25 ms less 0.5 gives a negative count that wraps,
    // and the signed difference below then sees a past deadline and skips the sleep.
    const u64 wakeUp = startTicks + millisecondsToTicks(sleepMilliseconds);
    // A signal may end a sleep early: sleep again for the rest.
    for (u64 now = clock.now(); static_cast<i64>(wakeUp - now) > 0;) {
        clock.sleepUntil(wakeUp);
        now = clock.now();
        // A sleep cut short by a signal has no lateness and is not sampled.
        if (busyWait && static_cast<i64>(now - wakeUp) >= 0) noteWakeUpLateness(now - wakeUp);
    }
    if (!busyWait) return;
    while (limit - elapsedMilliseconds() > 0.05) {
    }
}

f64 FrameLimiter::endFrame(f32 limitFps, f32& smoothedFrameTime, f32& framesPerSecond) {
    // One reading ends this frame and starts the next, so no time is lost between them.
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
