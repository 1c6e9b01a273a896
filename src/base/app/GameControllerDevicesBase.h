#pragma once

#include "base/app/IGameControllerDevices.h"

#include <string>

// The values both controller sets keep: at most MaxControllers controllers with a button
// mask and NumAxes raw axis values each, and the report text.
class GameControllerDevicesBase : public IGameControllerDevices {
public:
    static constexpr u32 MaxControllers = 4;
    static constexpr u32 NumAxes = 6;
    static constexpr u32 NumButtons = 32;

    u32 getNumDevices() const override { return count; }
    u32 getButtons(u32 device) const override;
    f32 getAxis(u32 device, u32 axis) const override;
    const char* getReport() const override { return report.c_str(); }

protected:
    void clearController(u32 device);

    u32 count = 0;
    u32 buttonMasks[MaxControllers] = {};
    f32 axes[MaxControllers][NumAxes] = {};
    std::string report;
};
