#pragma once

#include "platform/gamepad/IJoystickSource.h"

#include <string>
#include <vector>

// The extended joystick state of DirectInput, as far as the engine reads it. Axes run from
// -32767 to 32767, a button is pressed when the top bit of its byte is set, and a hat is
// in hundredths of a degree clockwise from up, 0xFFFFFFFF when centred.
struct DirectInputJoyState {
    i32 x = 0;
    i32 y = 0;
    i32 z = 0;
    i32 rotationZ = 0;
    i32 slider = 0;
    u32 pov = 0xFFFFFFFF;
    u8 buttons[128] = {};
};

// One game controller found by enumeration; productId is (product << 16) | vendor.
struct DirectInputDeviceInstance {
    u32 joystick = 0;
    u32 productId = 0;
    std::string productName;
};

// Every joystick of a source as a DirectInput game controller. Source axes 0 to 4 are X, Y,
// Z, Z rotation and the first slider; hat 0 is the point of view.
class DirectInputPads {
public:
    explicit DirectInputPads(IJoystickSource& source);

    std::vector<DirectInputDeviceInstance> enumerateGameControllers() const;
    // Whether an Xbox pad driver serves a controller of this product identifier.
    bool isXInputDevice(u32 productId) const;
    // Brings the source's values up to date (once per frame is enough for all pads).
    void update();
    bool getState(u32 joystick, DirectInputJoyState& state) const;
    // 2 for a pad with two rumble motors, else 0.
    u32 getNumForceFeedbackAxes(u32 joystick) const;
    // A constant force as DirectInput gives it with Cartesian directions: magnitude 0 to
    // 10000; direction (0, 0) drives both motors alike, else x the left and y the right
    // one. durationUs 0 stops the force.
    void playConstantForce(u32 joystick, i32 directionX, i32 directionY, i32 magnitude,
                           u32 durationUs);

private:
    IJoystickSource& source;
};
