#pragma once

#include "base/util/Types.h"

// One set of game controllers (gamepads, joysticks), numbered 0 to getNumDevices() - 1.
class IGameControllerDevices {
public:
    virtual ~IGameControllerDevices() = default;
    // Reads every controller of the set; dt is the frame time in milliseconds.
    virtual void update(f32 dt) = 0;
    virtual u32 getNumDevices() const = 0;
    // Bit b is set while button b (0 to 31) is pressed.
    virtual u32 getButtons(u32 device) const = 0;
    // Axis 0 to 5, -1 to 1.
    virtual f32 getAxis(u32 device, u32 axis) const = 0;
    virtual const char* getName(u32 device) const = 0;
    virtual const char* getButtonLabel(u32 device, u32 button) const = 0;
    virtual const char* getAxisLabel(u32 device, u32 axis) const = 0;
    // One block of lines naming each controller, made when the set was created.
    virtual const char* getReport() const = 0;
    // Strengths 0 to 1 for a duration in milliseconds; a negative duration stops.
    virtual void setVibration(u32 device, f32 left, f32 right, f32 duration) = 0;
};
