#pragma once

#include "base/app/KeyNameTables.h"
#include "base/app/X11KeyboardDescription.h"
#include "base/util/Types.h"

#include <memory>
#include <vector>

class GameControllerInput;
class IGameControllerDevices;
class IInputEventListener;
class IJoystickSource;
union SDL_Event;
struct SDL_KeyboardEvent;

enum InputDeviceFlags : u32 {
    InputKeyboard = 1,
    InputMouse = 2,
    InputGameControllers = 4,
    InputForceFeedback = 8,
};

// The common base of input devices; it declares nothing of its own.
class InputDeviceBase {
public:
    virtual ~InputDeviceBase() = default;
};

// The input device of the game program: the keyboard and mouse events of the SDL window to
// the listeners, the game controllers polled once per frame, and display names of keys and
// mouse buttons that follow the keyboard layout and the language.
//
// Key codes are SDL 1.2 key codes. On X11 the keys of the main block are reported by their
// place on the board (the code a US layout gives them), whatever layout is active; the
// event's unicode character carries what the layout types.
class SDLInputDevice : public InputDeviceBase {
public:
    static constexpr u32 MaxControllers = 4;

    // With flag InputGameControllers the controllers come from joysticks, or from SDL's own
    // joysticks when it is null; the device owns neither the listeners nor joysticks.
    SDLInputDevice(u32 flags, f32 defaultDeadzone, IJoystickSource* joysticks = nullptr);
    ~SDLInputDevice() override;
    SDLInputDevice(const SDLInputDevice&) = delete;
    SDLInputDevice& operator=(const SDLInputDevice&) = delete;

    // Listeners see events in the order they were added.
    void addEventListener(IInputEventListener* listener);
    // One frame's events to the listeners, then the controllers; dt in milliseconds.
    void processEvents(f32 dt);

    u32 getFlags() const { return flags; }
    void setGameControllersEnabled(bool enabled);
    void setForceFeedbackEnabled(bool enabled);
    bool hasInputFocus() const { return hasFocus; }

    // The key's name on the current keyboard layout in the current language; "" out of
    // range.
    const char* getKeyName(i32 key) const;
    // Button 1 to 7 (4 and 5 the wheel) in the current language; "" for other numbers.
    const char* getMouseButtonName(i32 button) const;
    // The cursor in the window: x from 0 (left) to 1 (right), y from 0 (bottom) to 1 (top).
    void getMousePosition(f32& x, f32& y) const;
    // Moves the cursor to x, y measured from the top left corner, each 0 to 1; only with
    // mouse input enabled and the window focused.
    void wrapMousePosition(f32 x, f32 y);
    // Whether the application wants the cursor shown while the window has the focus.
    void setShowMouseCursor(bool shown);
    bool getShowMouseCursor() const { return showCursor; }
    void enableKeyRepeat(bool on);

    u32 getControllerCount() const;
    // The set and its own device number of a global controller index.
    bool findGameController(u32 index, IGameControllerDevices*& set, u32& device) const;
    // Values of the last processed frame; 0 while the window is not focused and out of range.
    f32 getAxis(u32 controller, u32 axis) const;
    f32 getButton(u32 controller, u32 button) const;
    void setGamepadDeadzone(u32 controller, f32 value);
    void setDefaultGamepadDeadzone(f32 value);

private:
    void dispatch(const SDL_Event& event, std::vector<SDL_Event>& kept);
    void changeFocus(bool focused);
    void deliverKey(const SDL_KeyboardEvent& event);
    void deliverMouse(bool isDown, bool isUp, i32 button);
    i32 engineKey(const SDL_KeyboardEvent& event);
    KeyboardLayout currentLayout() const;

    u32 flags;
    std::vector<IInputEventListener*> listeners;
    bool hasFocus = true;
    bool showCursor = true;
    std::unique_ptr<IJoystickSource> ownJoysticks;
    std::unique_ptr<GameControllerInput> controllers;
    KeyNameTables keyNames;
    X11KeyboardDescription keyboard;
    // The layout is read again at most once per frame, when a name is asked for.
    mutable KeyboardLayout layout = KeyboardDefault;
    mutable bool layoutStale = true;
};
