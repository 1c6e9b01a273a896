#pragma once

#include "base/util/Types.h"

#include <vector>

class IInputEventListener;

enum InputDeviceFlags : u32 {
    InputKeyboard = 1,
    InputMouse = 2,
    InputGameControllers = 4,
    InputForceFeedback = 8,
};

// The input device of the game program. So far it reports its inputs and keeps its
// listeners; reading the SDL window's events, the key names and the game controllers come
// with the input subsystem.
class SDLInputDevice {
public:
    SDLInputDevice(u32 flags, f32 defaultDeadzone);

    void addEventListener(IInputEventListener* listener);
    // One frame's events to the listeners.
    void processEvents();
    void enableKeyRepeat(bool enable);

    u32 getFlags() const { return flags; }
    f32 getDefaultDeadzone() const { return defaultDeadzone; }
    bool isKeyRepeatEnabled() const { return keyRepeat; }

private:
    u32 flags;
    f32 defaultDeadzone;
    bool keyRepeat = false;
    std::vector<IInputEventListener*> listeners;
};
