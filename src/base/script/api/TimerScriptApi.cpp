// Script timers: a script function called after a delay of frame time, and again while it
// answers true.

#include "base/core/Log.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptingTimerActionListener.h"

namespace {

// Starts, changes and removes script timers, which scripts know only by number. addTimer returns
// the id of a new timer, and the other two functions turn it back into a listener here. The lookup
// also asks for the timer kind, which makes the downcast valid.
ScriptingTimerActionListener* findTimer(const ScriptValue& value) {
    const std::optional<u32> id = value.getId();
    return id ? static_cast<ScriptingTimerActionListener*>(ScriptingActionListener::find(
                    *id, ScriptingActionListener::TimerListenerKind))
              : nullptr;
}

const char* stringOrNull(const ScriptValue& value) {
    return value.type == ScriptTypeString ? value.string : nullptr;
}

// A delay that is not a float counts as 0. The id goes out as a number, because an id above
// 2147483647 would turn negative as a signed integer.
void addTimer(void*, ScriptCallFrame* frame) {
    const f32 delay = frame->args[0].type == ScriptTypeFloat ? frame->args[0].floatValue : 0.0f;
    ScriptingTimerActionListener* const timer = ScriptingTimerActionListener::start(
        stringOrNull(frame->args[1]), frame->args[2].takeReference(), delay);
    frame->results[0].setNumber(timer->getId());
}

void removeTimer(void*, ScriptCallFrame* frame) {
    if (ScriptingTimerActionListener* const timer = findTimer(frame->args[0])) {
        timer->remove();
        return;
    }
    Log::getInstance()
        .writeText("Error: invalid timer id ")
        .writeText(idText(frame->args[0]).c_str())
        .writeText("\n");
}

// An unknown id or a time that is not a float is ignored silently, whereas removeTimer logs an
// unknown id.
void setTimerTime(void*, ScriptCallFrame* frame) {
    ScriptingTimerActionListener* const timer = findTimer(frame->args[0]);
    if (timer != nullptr && frame->args[1].type == ScriptTypeFloat)
        timer->setInterval(frame->args[1].floatValue);
}

// Hands the script host to the listener base class, which the timers share.
void rememberHost(LuaScriptSystem& host) {
    ScriptingActionListener::setScriptSystem(&host);
}

const Method functions[] = {
    Method("addTimer", addTimer, {ScriptTypeFloat, ScriptTypeString, ScriptTypeNone},
           {ScriptTypeInteger}),
    Method("removeTimer", removeTimer, {ScriptTypeInteger}),
    Method("setTimerTime", setTimerTime, {ScriptTypeInteger, ScriptTypeFloat}),
};

} // namespace

ScriptApiArea getTimerScriptApi() {
    return {functions, {}, rememberHost};
}
