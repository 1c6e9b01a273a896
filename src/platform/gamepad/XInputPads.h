#pragma once

#include "platform/gamepad/IJoystickSource.h"

#include <vector>

// XInput button flags of XInputGamepad::buttons.
enum XInputButton : u16 {
    XInputDpadUp = 0x0001,
    XInputDpadDown = 0x0002,
    XInputDpadLeft = 0x0004,
    XInputDpadRight = 0x0008,
    XInputStart = 0x0010,
    XInputBack = 0x0020,
    XInputLeftThumb = 0x0040,
    XInputRightThumb = 0x0080,
    XInputLeftShoulder = 0x0100,
    XInputRightShoulder = 0x0200,
    XInputA = 0x1000,
    XInputB = 0x2000,
    XInputX = 0x4000,
    XInputY = 0x8000,
};

// The state of one pad as XInput reports it: thumb Y is positive upwards.
struct XInputGamepad {
    u16 buttons = 0;
    u8 leftTrigger = 0;
    u8 rightTrigger = 0;
    i16 thumbLX = 0;
    i16 thumbLY = 0;
    i16 thumbRX = 0;
    i16 thumbRY = 0;
};

// The Xbox pads of a joystick source as XInput user indices 0 to 3, in the source's order.
// The source gives them in the xpad layout: axes left X, left Y, left trigger, right X,
// right Y, right trigger; buttons A, B, X, Y, LB, RB, Back, Start, Guide, LS, RS and, on
// pads whose d-pad are buttons, left, right, up, down; else the d-pad is hat 0.
class XInputPads {
public:
    static constexpr u32 MaxUsers = 4;

    explicit XInputPads(IJoystickSource& source);

    // False when no pad is at that user index or it can no longer be read.
    bool getState(u32 userIndex, XInputGamepad& state) const;
    // Motor speeds 0 to 65535, kept until the next call.
    void setState(u32 userIndex, u16 leftMotor, u16 rightMotor);

private:
    IJoystickSource& source;
    std::vector<u32> users; // joystick of each user index
};
