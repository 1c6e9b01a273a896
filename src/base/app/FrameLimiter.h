#pragma once

#include "base/util/Types.h"

#include <array>

// The time source of the main loop's frame stopwatch and limiter; tests replace it.
class IFrameClock {
public:
    virtual ~IFrameClock() = default;
    // Performance-counter ticks (base/util/PerformanceCounter.h).
    virtual u64 now() = 0;
    // Gives the processor away until the counter reaches deadline (or a signal arrives);
    // the system wakes the caller somewhat late.
    virtual void sleepUntil(u64 deadline) = 0;
};

// The real counter and the system's sleep to an absolute time of the same clock.
class SystemFrameClock : public IFrameClock {
public:
    static SystemFrameClock& getInstance();
    u64 now() override;
    void sleepUntil(u64 deadline) override;
};

// The frame stopwatch of the main loop with its limiter: measures each frame from the end
// of the previous one, waits out the rest of the frame limit, smooths the frame time into
// a frames-per-second value and hands the frame time on to the FrameTimer.
class FrameLimiter {
public:
    // The streaming budget assumes at least a frame of this length.
    static constexpr f64 DefaultFrameMilliseconds = 16.666666666666668;
    static constexpr f32 MinStreamingBudget = 10.0f;

    explicit FrameLimiter(IFrameClock& clock = SystemFrameClock::getInstance());

    // Milliseconds per frame at limitFps; 0 (no limit) for a limit that is not above 0.
    static f64 frameLimitMilliseconds(f32 limitFps);

    // Before the first frame: starts the stopwatch and the FrameTimer, whose first frame
    // time is then 0.
    void begin();
    // Resets and starts the stopwatch.
    void start();
    // Milliseconds since start; 0 when the stopwatch is not running.
    f64 elapsedMilliseconds();

    // What is left of the frame's target time for background work, at least
    // MinStreamingBudget. The target is DefaultFrameMilliseconds, or the frame limit when
    // the limiter is on and the limit is longer.
    f32 streamingBudget(bool limiterEnabled, f32 limitFps);

    // With the limiter on and a limit set, sleeps to an absolute time short of the frame's
    // end, then busy-waits until less than 0.05 ms remain. The stretch left to busy-wait
    // follows how late the sleeps have been waking up lately: the frame ends on time
    // while the processor stays idle for nearly all of the wait.
    void waitForFrameEnd(bool limiterEnabled, f32 limitFps);

    // The busy-wait stretch the next wait leaves after its sleep, in milliseconds.
    f64 spinMilliseconds() const;

    // Off, the wait sleeps to the frame's end and leaves the processor alone: frames end as
    // late as the system wakes the loop, which only a loop that shows nothing can afford (a
    // dedicated server). On by default.
    void setBusyWait(bool enabled);

    // Ends the frame: the measured frame time is smoothed into smoothedFrameTime (and
    // framesPerSecond from it), the stopwatch restarts and the FrameTimer gets its update.
    // Returns the measured frame time in milliseconds.
    f64 endFrame(f32 limitFps, f32& smoothedFrameTime, f32& framesPerSecond);

    // The busy-wait stretch is the lateness that all but one in sixteen of the last
    // LatenessSamples wake-ups stayed within, plus SpinGuardMilliseconds; never below
    // MinSpinMilliseconds nor above MaxSpinMilliseconds. Later wake-ups mean a busy
    // machine, where a longer spin would take the processor from the programs that lack it
    // (and be preempted itself).
    static constexpr u32 LatenessSamples = 64;
    static constexpr f64 MinSpinMilliseconds = 0.1;
    static constexpr f64 MaxSpinMilliseconds = 0.5;
    static constexpr f64 SpinGuardMilliseconds = 0.05;

private:
    void noteWakeUpLateness(u64 lateTicks);

    IFrameClock& clock;
    u64 startTicks = 0;
    bool running = false;
    // The last wake-ups' lateness in ticks (a ring) and the stretch it gives.
    std::array<u64, LatenessSamples> lateness{};
    u32 latenessCount = 0;
    u32 nextLateness = 0;
    f64 spin = MinSpinMilliseconds;
    bool busyWait = true;
};
