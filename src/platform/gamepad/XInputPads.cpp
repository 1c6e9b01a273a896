/*
 * Translates the xpad layout of a joystick source into XInput pad states, and XInput motor speeds
 * into rumble. The constructor hands out the user indices once, and getState and setState both go
 * through that list to find the joystick. Each state is built anew from the source's current
 * values; the source has to be updated elsewhere.
 */
#include "platform/gamepad/XInputPads.h"

#include <algorithm>
#include <iterator>

namespace {
// The triggers sit between and after the sticks, at 2 and 5.
enum XpadAxis : u32 { AxisLX, AxisLY, AxisLT, AxisRX, AxisRY, AxisRT };

// XInput flag of each xpad button in the source's order; Guide has none.
constexpr u16 xpadButtons[] = {XInputA,
                               XInputB,
                               XInputX,
                               XInputY,
                               XInputLeftShoulder,
                               XInputRightShoulder,
                               XInputBack,
                               XInputStart,
                               0,
                               XInputLeftThumb,
                               XInputRightThumb,
                               XInputDpadLeft,
                               XInputDpadRight,
                               XInputDpadUp,
                               XInputDpadDown};

i16 negated(i16 value) {
    // The negative of -32768 does not fit an i16 and would wrap back to -32768, flipping a fully
    // pushed stick.
    return static_cast<i16>(value == -32768 ? 32767 : -value);
}

// Trigger axes run from -32768 (released) to 32767 (pulled fully).
u8 trigger(i16 value) {
    // -32768 gives 0, 0 gives 127 and 32767 gives 255.
    return static_cast<u8>((static_cast<i32>(value) + 32768) * 255 / 65535);
}

u16 hatButtons(u8 hat) {
    // Bits are tested singly, so a diagonal sets two flags.
    u16 buttons = 0;
    if (hat & HatUp) buttons |= XInputDpadUp;
    if (hat & HatDown) buttons |= XInputDpadDown;
    if (hat & HatLeft) buttons |= XInputDpadLeft;
    if (hat & HatRight) buttons |= XInputDpadRight;
    return buttons;
}
} // namespace

XInputPads::XInputPads(IJoystickSource& source) : source(source) {
    // Xbox pads beyond the fourth get no user index.
    for (u32 joystick = 0; joystick < source.getNumJoysticks() && users.size() < MaxUsers;
         ++joystick) {
        if (source.getInfo(joystick).xinput) users.push_back(joystick);
    }
}

bool XInputPads::getState(u32 userIndex, XInputGamepad& state) const {
    if (userIndex >= users.size() || !source.isAttached(users[userIndex])) return false;
    const u32 joystick = users[userIndex];
    const JoystickInfo& info = source.getInfo(joystick);
    auto axis = [&](u32 index) {
        return index < info.numAxes ? source.getAxis(joystick, index) : 0;
    };
    state = {};
    state.thumbLX = axis(AxisLX);
    state.thumbLY = negated(axis(AxisLY));
    state.thumbRX = axis(AxisRX);
    state.thumbRY = negated(axis(AxisRY));
    // A missing axis reads as 0, which trigger would report as half pulled, so the axis count is
    // checked first.
    state.leftTrigger = info.numAxes > AxisLT ? trigger(axis(AxisLT)) : 0;
    state.rightTrigger = info.numAxes > AxisRT ? trigger(axis(AxisRT)) : 0;
    const u32 buttonCount = std::min<u32>(info.numButtons, std::size(xpadButtons));
    for (u32 button = 0; button < buttonCount; ++button) {
        // Flags are merged, so the d-pad may come from buttons, the hat or both.
        if (source.getButton(joystick, button)) state.buttons |= xpadButtons[button];
    }
    if (info.numHats > 0) state.buttons |= hatButtons(source.getHat(joystick, 0));
    return true;
}

void XInputPads::setState(u32 userIndex, u16 leftMotor, u16 rightMotor) {
    // Duration 0 keeps the motors running until they are set again.
    if (userIndex < users.size()) source.setRumble(users[userIndex], leftMotor, rightMotor, 0);
}
