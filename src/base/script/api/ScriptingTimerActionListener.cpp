/*
 * Runs script timers that own themselves: start allocates one and enters it in the timer list, and
 * onTimer either enters it again or deletes it. The flags firing and removed let remove work from
 * inside the callback too, by leaving the deletion to onTimer.
 */
#include "base/script/api/ScriptingTimerActionListener.h"

ScriptingTimerActionListener::ScriptingTimerActionListener(const char* functionName,
                                                           i32* tableReference, f32 interval)
    : ScriptingActionListener(functionName, tableReference, TimerListenerKind), interval(interval) {
}

ScriptingTimerActionListener*
ScriptingTimerActionListener::start(const char* functionName, i32* tableReference, f32 interval) {
    auto* const timer = new ScriptingTimerActionListener(functionName, tableReference, interval);
    TimerManager::getInstance().addTimer(timer, interval);
    return timer;
}

void ScriptingTimerActionListener::onTimer() {
    firing = true;
    const bool again = callForBoolean();
    firing = false;
    if (again && !removed)
        TimerManager::getInstance().addTimer(this, interval);
    else
        delete this;
}

void ScriptingTimerActionListener::remove() {
    if (!firing) {
        TimerManager::getInstance().removeTimer(this);
        delete this;
        return;
    }
    // The callback is still on the stack and returns into onTimer, which deletes.
    removed = true;
    // Done at once, so that for the rest of the callback find no longer returns this timer.
    unregister();
}
