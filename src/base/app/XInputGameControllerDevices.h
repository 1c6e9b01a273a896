#pragma once

#include "base/app/GameControllerDevicesBase.h"
#include "platform/gamepad/XInputPads.h"

// One timed vibration request; strengths 0 to 1, the end on the set's own clock.
struct VibrationEffect {
    f32 left = 0.0f;
    f32 right = 0.0f;
    f64 endTime = 0.0;
    bool active = false;
};

// The controllers XInput serves, shown as "Xbox 360 Controller". Controller j is XInput
// user index j; the count is the number of user indices connected at construction.
class XInputGameControllerDevices : public GameControllerDevicesBase {
public:
    static constexpr u32 EffectsPerController = 4;

    explicit XInputGameControllerDevices(IJoystickSource& source);

    void update(f32 dt) override;
    const char* getName(u32 device) const override;
    const char* getButtonLabel(u32 device, u32 button) const override;
    const char* getAxisLabel(u32 device, u32 axis) const override;
    void setVibration(u32 device, f32 left, f32 right, f32 duration) override;

private:
    void readState(u32 user, const XInputGamepad& state);
    void driveMotors(u32 user);

    IJoystickSource& source;
    XInputPads pads;
    bool connected[MaxControllers] = {};
    f64 gameControllerTime = 0.0;
    u32 nextVibrationEffect[MaxControllers] = {};
    VibrationEffect effects[MaxControllers][EffectsPerController];
};
