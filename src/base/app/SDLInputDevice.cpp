#include "base/app/SDLInputDevice.h"

#include "base/core/Log.h"

#include <algorithm>

static const char* enabledText(u32 flags, u32 bit) {
    return (flags & bit) != 0 ? "enabled" : "disabled";
}

SDLInputDevice::SDLInputDevice(u32 flags, f32 defaultDeadzone)
    : flags(flags), defaultDeadzone(std::clamp(defaultDeadzone, 0.0f, 1.0f)) {
    Log::getInstance()
        .writeText("Input System")
        .writeText("\n")
        .writeText("  Keyboard ")
        .writeText(enabledText(flags, InputKeyboard))
        .writeText("\n")
        .writeText("  Mouse ")
        .writeText(enabledText(flags, InputMouse))
        .writeText("\n")
        .writeText("  Gamepad/Joystick ")
        .writeText(enabledText(flags, InputGameControllers))
        .writeText("\n")
        .writeText("  Force Feedback ")
        .writeText(enabledText(flags, InputForceFeedback))
        .writeText("\n");
}

void SDLInputDevice::addEventListener(IInputEventListener* listener) {
    listeners.push_back(listener);
}

void SDLInputDevice::processEvents() {}

void SDLInputDevice::enableKeyRepeat(bool enable) {
    keyRepeat = enable;
}
