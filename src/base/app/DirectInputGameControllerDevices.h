#pragma once

#include "base/app/GameControllerDevicesBase.h"
#include "platform/gamepad/DirectInputPads.h"

// Game controllers other than those XInput serves (when asked to skip them), up to four in
// the order of enumeration, with constant-force vibration where a pad offers it. A pad
// plays one force at a time: each request replaces the one before.
class DirectInputGameControllerDevices : public GameControllerDevicesBase {
public:
    DirectInputGameControllerDevices(IJoystickSource& source, bool skipXInput);

    void update(f32 dt) override;
    const char* getName(u32 device) const override;
    const char* getButtonLabel(u32 device, u32 button) const override;
    const char* getAxisLabel(u32 device, u32 axis) const override;
    void setVibration(u32 device, f32 left, f32 right, f32 duration) override;

private:
    void readState(u32 device, const DirectInputJoyState& state);

    DirectInputPads pads;
    DirectInputDeviceInstance instances[MaxControllers];
    u32 forceFeedbackAxes[MaxControllers] = {};
};
