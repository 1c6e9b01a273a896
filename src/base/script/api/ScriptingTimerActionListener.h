#pragma once

#include "base/script/api/ScriptingActionListener.h"

// A script timer in the process-wide TimerManager. Each firing calls the callback; a
// boolean true answer enters the timer again with its interval, anything else ends it.
class ScriptingTimerActionListener : public ScriptingActionListener {
public:
    ScriptingTimerActionListener(const char* functionName, i32* tableReference, f32 interval);

    // Creates a timer and enters it in the timer list, due after interval.
    static ScriptingTimerActionListener* start(const char* functionName, i32* tableReference,
                                               f32 interval);

    void onTimer() override;
    // Ends the timer: out of the timer list, out of the registry, deleted. Called from the
    // timer's own callback, the deletion waits until the callback has returned.
    void remove();

    f32 getInterval() const { return interval; }
    // Counts from the next repetition on; the next firing keeps its time.
    void setInterval(f32 milliseconds) { interval = milliseconds; }

private:
    f32 interval;
    bool firing = false;
    bool removed = false;
};
