// The application's script functions for keys, the mouse and gamepads, through
// the input device. Without one, the queries answer nil, 0 or empty texts and
// the setters do nothing. Scripts number gamepads globally from 0; the device
// finds the controller set and the set's own number of each.

#include "base/app/EngineManager.h"
#include "base/app/GameControllerLabels.h"
#include "base/app/IGameControllerDevices.h"
#include "base/app/SDLInputDevice.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

SDLInputDevice* input() {
    return EngineManager::getInstance().inputDevice;
}

// A gamepad argument that is missing or no number means gamepad 0.
u32 gamepadArgument(const ScriptValue& value) {
    return static_cast<u32>(intArgument(value));
}

void getKeyName(void*, ScriptCallFrame* frame) {
    if (input() != nullptr)
        frame->results[0].setString(input()->getKeyName(intArgument(frame->args[0])));
}

// Buttons are numbered 1 to 7 as the mouse events give them; other numbers name
// nothing.
void getMouseButtonName(void*, ScriptCallFrame* frame) {
    if (input() != nullptr)
        frame->results[0].setString(input()->getMouseButtonName(intArgument(frame->args[0])));
}

void wrapMousePosition(void*, ScriptCallFrame* frame) {
    if (input() != nullptr)
        input()->wrapMousePosition(floatArgument(frame->args[0]), floatArgument(frame->args[1]));
}

void setShowMouseCursor(void*, ScriptCallFrame* frame) {
    if (input() != nullptr) input()->setShowMouseCursor(boolArgument(frame->args[0]));
}

void getNumOfGamepads(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(input() != nullptr ? static_cast<i32>(input()->getControllerCount())
                                                : 0);
}

void getGamepadName(void*, ScriptCallFrame* frame) {
    if (input() == nullptr) {
        frame->results[0].setString("");
        return;
    }
    IGameControllerDevices* set = nullptr;
    u32 device = 0;
    if (input()->findGameController(gamepadArgument(frame->args[0]), set, device))
        frame->results[0].setString(set->getName(device));
}

void getInputAxis(void*, ScriptCallFrame* frame) {
    const u32 gamepad = gamepadArgument(frame->args[1]);
    const bool readable = input() != nullptr && gamepad < SDLInputDevice::MaxControllers;
    frame->results[0].setFloat(
        readable ? input()->getAxis(gamepad, static_cast<u32>(intArgument(frame->args[0]))) : 0.0f);
}

void getInputButton(void*, ScriptCallFrame* frame) {
    const u32 gamepad = gamepadArgument(frame->args[1]);
    const bool readable = input() != nullptr && gamepad < SDLInputDevice::MaxControllers;
    frame->results[0].setFloat(
        readable ? input()->getButton(gamepad, static_cast<u32>(intArgument(frame->args[0])))
                 : 0.0f);
}

// The set's label of a button or axis, the default label when no set holds the
// gamepad, and the empty text without an input device.
template <const char* (IGameControllerDevices::*SetLabel)(u32, u32) const,
          const char* (*DefaultLabel)(u32)>
void getGamepadLabel(void*, ScriptCallFrame* frame) {
    const char* label = "";
    if (input() != nullptr) {
        const u32 index = static_cast<u32>(intArgument(frame->args[0]));
        IGameControllerDevices* set = nullptr;
        u32 device = 0;
        label = input()->findGameController(gamepadArgument(frame->args[1]), set, device)
                    ? (set->*SetLabel)(device, index)
                    : DefaultLabel(index);
    }
    frame->results[0].setString(label);
}

// No images belong to gamepad buttons or axes.
void getNoImageFilename(void*, ScriptCallFrame* frame) {
    frame->results[0].setString("");
}

void setGamepadVibration(void*, ScriptCallFrame* frame) {
    if (input() == nullptr || (input()->getFlags() & InputForceFeedback) == 0) return;
    IGameControllerDevices* set = nullptr;
    u32 device = 0;
    if (input()->findGameController(gamepadArgument(frame->args[3]), set, device))
        set->setVibration(device, floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                          floatArgument(frame->args[2]));
}

void setGamepadDeadzone(void*, ScriptCallFrame* frame) {
    if (input() != nullptr)
        input()->setGamepadDeadzone(gamepadArgument(frame->args[1]), floatArgument(frame->args[0]));
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 Str = ScriptTypeString;

const Method functions[] = {
    Method("getKeyName", getKeyName, {Int}, {Str}),
    Method("getMouseButtonName", getMouseButtonName, {Int}, {Str}),
    Method("wrapMousePosition", wrapMousePosition, {Float, Float}),
    Method("setShowMouseCursor", setShowMouseCursor, {Bool}),
    Method("getNumOfGamepads", getNumOfGamepads, {}, {Int}),
    Method("getGamepadName", getGamepadName, {Int}, {Str}),
    Method("getInputAxis", getInputAxis, {Int, Int}, {Float}),
    Method("getInputButton", getInputButton, {Int, Int}, {Float}),
    Method("getGamepadButtonImageFilename", getNoImageFilename, {Int, Int}, {Str}),
    Method("getGamepadButtonLabel",
           getGamepadLabel<&IGameControllerDevices::getButtonLabel, getDefaultButtonLabel>,
           {Int, Int}, {Str}),
    Method("getGamepadAxisImageFilename", getNoImageFilename, {Int, Int}, {Str}),
    Method("getGamepadAxisLabel",
           getGamepadLabel<&IGameControllerDevices::getAxisLabel, getDefaultAxisLabel>, {Int, Int},
           {Str}),
    Method("setGamepadVibration", setGamepadVibration, {Float, Float, Float, Int}),
    Method("setGamepadDeadzone", setGamepadDeadzone, {Float, Int}),
};

} // namespace

ScriptApiArea getApplicationInputScriptApi() {
    return {functions, {}, nullptr};
}
