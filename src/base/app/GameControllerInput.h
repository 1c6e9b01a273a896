#pragma once

#include "base/app/IGameControllerDevices.h"

#include <memory>
#include <vector>

class IJoystickSource;

// Value after the dead zone: 0 inside it (and always when the zone is all but the whole
// range), else rescaled so the zone's edge reads 0 and full deflection still reads 1.
f32 applyGamepadDeadzone(f32 value, f32 deadzone);

// The game controllers of the input device: the XInput and DirectInput sets that found a
// controller, counted one after the other (XInput first) into one global index, and the
// per-frame table of the first four controllers' axes (dead zones applied) and buttons.
class GameControllerInput {
public:
    static constexpr u32 MaxControllers = 4;
    static constexpr u32 NumAxes = 6;
    static constexpr u32 NumButtons = 32;

    // With enabled false no set is made and every value reads 0.
    GameControllerInput(IJoystickSource& source, bool enabled, f32 defaultDeadzone);
    ~GameControllerInput();
    GameControllerInput(const GameControllerInput&) = delete;
    GameControllerInput& operator=(const GameControllerInput&) = delete;

    u32 getControllerCount() const { return controllerCount; }
    // Each set's report to the log, set after set.
    void writeReports() const;
    // Reads every set and fills the table; dt is the frame time in milliseconds.
    void update(f32 dt);

    // The set and its own device number of a global controller index.
    bool findGameController(u32 index, IGameControllerDevices*& set, u32& device) const;
    // Out of the table's range reads 0.
    f32 getAxis(u32 controller, u32 axis) const;
    f32 getButton(u32 controller, u32 button) const;

    void setGamepadDeadzone(u32 controller, f32 value);
    // Sets the dead zone of every controller whose own was never set.
    void setDefaultGamepadDeadzone(f32 value);
    f32 getDeadzone(u32 controller) const;

private:
    std::vector<std::unique_ptr<IGameControllerDevices>> sets;
    u32 controllerCount = 0;
    f32 axes[MaxControllers][NumAxes] = {};
    f32 buttons[MaxControllers][NumButtons] = {};
    f32 deadzone[MaxControllers] = {};
    bool usesDefaultDeadzone[MaxControllers] = {true, true, true, true};
};
