#pragma once

#include "base/util/Types.h"

#include <string>

// What is known of one attached joystick when it is opened.
struct JoystickInfo {
    std::string name;
    u32 numAxes = 0;
    u32 numButtons = 0;
    u32 numHats = 0;
    u16 vendor = 0;
    u16 product = 0;
    bool xinput = false; // driven as an Xbox 360 pad (the xpad layout of axes and buttons)
    bool rumble = false; // offers rumble force feedback
};

// Hat bits as SDL 1.2 gives them.
enum JoystickHat : u8 { HatUp = 1, HatRight = 2, HatDown = 4, HatLeft = 8 };

// The joysticks of the machine, numbered 0 to getNumJoysticks() - 1 in the order of the
// system. Values hold from one update to the next.
class IJoystickSource {
public:
    virtual ~IJoystickSource() = default;
    virtual u32 getNumJoysticks() const = 0;
    virtual const JoystickInfo& getInfo(u32 joystick) const = 0;
    // Reads the current state of every joystick.
    virtual void update() = 0;
    // False once the joystick can no longer be read.
    virtual bool isAttached(u32 joystick) const = 0;
    virtual i16 getAxis(u32 joystick, u32 axis) const = 0;
    virtual bool getButton(u32 joystick, u32 button) const = 0;
    virtual u8 getHat(u32 joystick, u32 hat) const = 0;
    // Motor strengths 0 to 65535; durationMs 0 keeps them running until the next call.
    // Ignored by joysticks without rumble.
    virtual void setRumble(u32 joystick, u16 strong, u16 weak, u32 durationMs) = 0;
};
