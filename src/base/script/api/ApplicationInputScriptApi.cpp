// The application's script functions for the mouse and gamepads that need no more of the
// input device than its presence.

#include "base/app/EngineManager.h"
#include "base/app/KeyNameTables.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

// Buttons are numbered 1 to 7 as the mouse events give them; other numbers name nothing.
void getMouseButtonName(void*, ScriptCallFrame* frame) {
    if (EngineManager::getInstance().inputDevice != nullptr)
        frame->results[0].setString(::getMouseButtonName(intArgument(frame->args[0])));
}

// No images belong to gamepad buttons or axes.
void getNoImageFilename(void*, ScriptCallFrame* frame) {
    frame->results[0].setString("");
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Str = ScriptTypeString;

const Method functions[] = {
    Method("getMouseButtonName", getMouseButtonName, {Int}, {Str}),
    Method("getGamepadButtonImageFilename", getNoImageFilename, {Int, Int}, {Str}),
    Method("getGamepadAxisImageFilename", getNoImageFilename, {Int, Int}, {Str}),
};

} // namespace

ScriptApiArea getApplicationInputScriptApi() {
    return {functions, {}, nullptr};
}
