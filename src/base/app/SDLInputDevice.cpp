/*
 * Drains SDL's event queue once per frame, passes key and mouse events to the listeners and then
 * polls the game controllers. processEvents hands each event to dispatch, which filters by the
 * enabled flags and the window focus before deliverKey or deliverMouse calls the listeners. The
 * focus state is shared: it gates mouse events, cursor moves and controller values, and decides
 * with showCursor whether the cursor is visible. Key names use a cached layout that each
 * processEvents call marks as stale.
 */
#include "base/app/SDLInputDevice.h"

#include "base/app/GameControllerInput.h"
#include "base/app/IInputEventListener.h"
#include "base/app/KeyboardLayout.h"
#include "base/core/Log.h"
#include "platform/gamepad/SDLJoystickSource.h"

#include <SDL/SDL.h>

namespace {

// Both times are in milliseconds.
constexpr int KeyRepeatDelay = 500;
constexpr int KeyRepeatInterval = 30;
constexpr u8 LastMouseButton = 7;

// The joysticks of a device that was told to leave game controllers alone.
class NoJoysticks : public IJoystickSource {
public:
    u32 getNumJoysticks() const override { return 0; }
    const JoystickInfo& getInfo(u32) const override { return info; }
    void update() override {}
    bool isAttached(u32) const override { return false; }
    i16 getAxis(u32, u32) const override { return 0; }
    bool getButton(u32, u32) const override { return false; }
    u8 getHat(u32, u32) const override { return 0; }
    void setRumble(u32, u16, u16, u32) override {}

private:
    // Gives getInfo an object to return a reference to.
    JoystickInfo info;
};

const char* enabledText(u32 flags, u32 bit) {
    return (flags & bit) != 0 ? "enabled" : "disabled";
}

// A cursor coordinate 0 to 1 as a pixel of a window side of size pixels; out-of-range
// values and NaN stop at the window's edges instead of wrapping around in SDL's 16 bits.
Uint16 pixelOf(f32 value, int size) {
    const f32 pixel = value * static_cast<f32>(size);
    // Negated so that NaN, which fails every comparison, ends at 0 together with the negative
    // values. With a size of 800, 0.5 gives 400 and 1.5 stops at 800.
    if (!(pixel > 0.0f)) return 0;
    if (pixel >= static_cast<f32>(size)) return static_cast<Uint16>(size);
    return static_cast<Uint16>(static_cast<int>(pixel));
}

// The lower bounds protect the divisions in getMousePosition, the upper ones the 16-bit casts in
// pixelOf.
bool hasWindowSize(const SDL_Surface* surface) {
    return surface && surface->w > 0 && surface->h > 0 && surface->w <= 65535 &&
           surface->h <= 65535;
}

} // namespace

SDLInputDevice::SDLInputDevice(u32 flags, f32 defaultDeadzone, IJoystickSource* joysticks)
    : flags(flags) {
    SDL_EnableUNICODE(1);
    Log& log = Log::getInstance();
    log.writeText("Input System").writeText("\n");
    log.writeText("  Keyboard ").writeText(enabledText(flags, InputKeyboard)).writeText("\n");
    log.writeText("  Mouse ").writeText(enabledText(flags, InputMouse)).writeText("\n");
    const bool gamepads = (flags & InputGameControllers) != 0;
    if (!joysticks) {
        if (gamepads) {
            ownJoysticks = std::make_unique<SDLJoystickSource>();
        } else {
            ownJoysticks = std::make_unique<NoJoysticks>();
        }
        // From here on joysticks is not null, whichever source was chosen, so it can be
        // dereferenced below.
        joysticks = ownJoysticks.get();
    }
    controllers = std::make_unique<GameControllerInput>(*joysticks, gamepads, defaultDeadzone);
    log.writeText("  Gamepad/Joystick ")
        .writeText(enabledText(flags, InputGameControllers))
        .writeText("\n");
    log.writeText("  Force Feedback ")
        .writeText(enabledText(flags, InputForceFeedback))
        .writeText("\n");
    controllers->writeReports();
}

// Defined here because deleting through the unique pointers needs the complete types. controllers
// is declared after ownJoysticks and is therefore destroyed first, before the source it was built
// on.
SDLInputDevice::~SDLInputDevice() = default;

void SDLInputDevice::addEventListener(IInputEventListener* listener) {
    listeners.push_back(listener);
}

void SDLInputDevice::processEvents(f32 dt) {
    // Without this translation SDL leaves keysym.unicode at 0, and deliverKey passes that field
    // on.
    SDL_EnableUNICODE(1);
    layoutStale = true;
    // Focus changes and the quit request go back into the queue for the window's own
    // event step, which runs after this one.
    std::vector<SDL_Event> kept;
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1)
        dispatch(event, kept);
    // Pushed only after the queue is empty; inside the loop above they would be polled again and
    // the loop would not end.
    for (SDL_Event& again : kept)
        SDL_PushEvent(&again);
    if ((flags & InputGameControllers) != 0) controllers->update(dt);
}

void SDLInputDevice::dispatch(const SDL_Event& event, std::vector<SDL_Event>& kept) {
    // Evaluated anew for each event, so a focus loss earlier in the queue already blocks the mouse
    // events behind it.
    const bool mouse = (flags & InputMouse) != 0 && hasFocus;
    switch (event.type) {
    case SDL_ACTIVEEVENT:
        // Other activity changes, such as the mouse leaving the window, do not touch the focus
        // state.
        if ((event.active.state & SDL_APPINPUTFOCUS) != 0) changeFocus(event.active.gain == 1);
        kept.push_back(event);
        break;
    case SDL_QUIT:
        kept.push_back(event);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if ((flags & InputKeyboard) != 0) deliverKey(event.key);
        break;
    case SDL_MOUSEMOTION:
        if (mouse) deliverMouse(false, false, 0);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (mouse && event.button.button >= 1 && event.button.button <= LastMouseButton) {
            deliverMouse(event.type == SDL_MOUSEBUTTONDOWN, event.type == SDL_MOUSEBUTTONUP,
                         event.button.button);
        }
        break;
    default: // joysticks are polled; nothing else concerns the game
        break;
    }
}

void SDLInputDevice::changeFocus(bool focused) {
    // A repeated report of the same state leaves the cursor alone.
    if (focused == hasFocus) return;
    // The user needs the cursor outside the window even when the game hides it.
    const bool visible = !focused || showCursor;
    if ((flags & InputMouse) != 0) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    hasFocus = focused;
}

i32 SDLInputDevice::engineKey(const SDL_KeyboardEvent& event) {
    // Read at the first key event, and tried again at later ones as long as no codes are there.
    if (!keyboard.hasKeyCodes()) keyboard.readKeyCodes();
    const i32 positional = keyboard.getPositionalKey(event.keysym.scancode);
    // The place on the board wins; SDL's own symbol is used for keys without a positional code.
    return mapEngineKey(positional != 0 ? positional : static_cast<i32>(event.keysym.sym));
}

void SDLInputDevice::deliverKey(const SDL_KeyboardEvent& event) {
    const i32 key = engineKey(event);
    // 0 stands for a key the engine has no code for; neither its press nor its release reaches a
    // listener.
    if (key == 0) return;
    const bool isDown = event.type == SDL_KEYDOWN;
    // The first listener that returns true keeps the event from the later ones, unlike mouse
    // events, which go to all. Going by index stays valid if a listener adds another during the
    // call.
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i]->keyEvent(event.keysym.unicode, key, event.keysym.mod, isDown)) return;
    }
}

void SDLInputDevice::deliverMouse(bool isDown, bool isUp, i32 button) {
    f32 x = 0.0f;
    f32 y = 0.0f;
    // Asks for the cursor's current position instead of the event's own, so several queued moves
    // may report the same place.
    getMousePosition(x, y);
    for (std::size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->mouseEvent(x, y, isDown, isUp, button);
}

void SDLInputDevice::setGameControllersEnabled(bool enabled) {
    // Switches the polling in processEvents; the joystick source chosen by the constructor stays.
    flags = enabled ? flags | InputGameControllers : flags & ~InputGameControllers;
}

void SDLInputDevice::setForceFeedbackEnabled(bool enabled) {
    flags = enabled ? flags | InputForceFeedback : flags & ~InputForceFeedback;
}

KeyboardLayout SDLInputDevice::currentLayout() const {
    if (layoutStale) {
        // The environment's layout is the fallback when X11 gives none.
        if (!X11KeyboardDescription::readLayout(layout)) layout = keyboardLayoutFromEnvironment();
        layoutStale = false;
    }
    return layout;
}

const char* SDLInputDevice::getKeyName(i32 key) const {
    return keyNames.getKeyName(key, currentLayout());
}

const char* SDLInputDevice::getMouseButtonName(i32 button) const {
    // The leading :: selects the free function; without it the method would call itself.
    return ::getMouseButtonName(button);
}

void SDLInputDevice::getMousePosition(f32& x, f32& y) const {
    int px = 0;
    int py = 0;
    SDL_GetMouseState(&px, &py);
    const SDL_Surface* surface = SDL_GetVideoSurface();
    if (!hasWindowSize(surface)) {
        x = 0.0f;
        y = 0.0f;
        return;
    }
    x = static_cast<f32>(px) / static_cast<f32>(surface->w);
    // SDL counts rows from the top, so the axis is flipped: row 150 of 600 gives 0.75.
    y = 1.0f - static_cast<f32>(py) / static_cast<f32>(surface->h);
}

void SDLInputDevice::wrapMousePosition(f32 x, f32 y) {
    const SDL_Surface* surface = SDL_GetVideoSurface();
    if ((flags & InputMouse) == 0 || !hasFocus || !hasWindowSize(surface)) return;
    // No flip here: a y from getMousePosition must be passed as 1 - y to reach the same spot.
    SDL_WarpMouse(pixelOf(x, surface->w), pixelOf(y, surface->h));
}

void SDLInputDevice::setShowMouseCursor(bool shown) {
    // Remembered even without focus; changeFocus applies it when the focus returns.
    showCursor = shown;
    if (hasFocus && (flags & InputMouse) != 0) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

void SDLInputDevice::enableKeyRepeat(bool on) {
    // A delay of 0 turns key repeat off in SDL.
    SDL_EnableKeyRepeat(on ? KeyRepeatDelay : 0, KeyRepeatInterval);
}

u32 SDLInputDevice::getControllerCount() const {
    return controllers->getControllerCount();
}

bool SDLInputDevice::findGameController(u32 index, IGameControllerDevices*& set,
                                        u32& device) const {
    return controllers->findGameController(index, set, device);
}

f32 SDLInputDevice::getAxis(u32 controller, u32 axis) const {
    // Polling continues without focus; only the value handed out is 0.
    return hasFocus ? controllers->getAxis(controller, axis) : 0.0f;
}

f32 SDLInputDevice::getButton(u32 controller, u32 button) const {
    return hasFocus ? controllers->getButton(controller, button) : 0.0f;
}

void SDLInputDevice::setGamepadDeadzone(u32 controller, f32 value) {
    controllers->setGamepadDeadzone(controller, value);
}

void SDLInputDevice::setDefaultGamepadDeadzone(f32 value) {
    controllers->setDefaultGamepadDeadzone(value);
}
