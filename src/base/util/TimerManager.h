#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <vector>

// Timed callbacks on the clock of frame time: a timer fires at the first update after its
// delay has passed. Main thread only. The manager does not own its listeners.
class TimerManager {
public:
    class TimerListener {
    public:
        virtual void onTimer() = 0;
        virtual ~TimerListener() = default;
    };

    struct Entry {
        f64 due; // milliseconds on the manager's clock
        TimerListener* listener;
    };

    static TimerManager& getInstance();

    TimerManager() = default;

    // Due at now + delay; timers due at the same time fire in the order they were added.
    void addTimer(TimerListener* listener, f32 delay);
    // Removes the earliest entry of the listener, including one already due but not yet
    // called by an update in progress. No effect when the listener has no entry.
    void removeTimer(TimerListener* listener);
    // Advances the clock by dt milliseconds and calls every listener that is due. A timer
    // added from a callback does not fire in the same update.
    void update(f32 dt);

    f64 getNow() const { return now; }

private:
    bool removePending(TimerListener* listener);

    f64 now = 0.0;
    std::vector<Entry> entries;        // sorted by due time
    std::vector<TimerListener*> fired; // due in the update in progress; null once removed
    std::size_t nextFired = 0;         // the next listener of fired to call
};
