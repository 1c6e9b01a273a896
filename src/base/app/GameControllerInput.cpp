/*
 * Merges the controllers of up to two device sets into one global numbering and a fixed table of
 * axes and buttons. The constructor decides which sets exist and in what order, and update and
 * findGameController both number controllers by walking that order. update copies raw values into
 * the table and then applies the dead zones, so getAxis and getButton answer from the last update,
 * not from the devices.
 */
#include "base/app/GameControllerInput.h"

#include "base/app/DirectInputGameControllerDevices.h"
#include "base/app/XInputGameControllerDevices.h"
#include "base/core/Log.h"

namespace {
// Clamped to 0..1; a NaN from a script or a setting counts as 0.
f32 unitRange(f32 value) {
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}
} // namespace

f32 applyGamepadDeadzone(f32 value, f32 deadzone) {
    // With a zone of 0.2, 0.1 gives 0, 0.6 gives 0.4 / 0.8 = 0.5 and -0.6 gives -0.5. The upper
    // bound keeps the divisor away from zero.
    if ((-deadzone < value && value < deadzone) || deadzone > 0.9999f) return 0.0f;
    return value > 0.0f ? (value - deadzone) / (1.0f - deadzone)
                        : (value + deadzone) / (1.0f - deadzone);
}

GameControllerInput::GameControllerInput(IJoystickSource& source, bool enabled,
                                         f32 defaultDeadzone) {
    if (enabled) {
        auto xinput = std::make_unique<XInputGameControllerDevices>(source);
        // XInput is built first because the DirectInput set is told whether it was kept. A set
        // without devices is dropped.
        const bool xinputRetained = xinput->getNumDevices() != 0;
        if (xinputRetained) sets.push_back(std::move(xinput));
        auto directInput =
            std::make_unique<DirectInputGameControllerDevices>(source, xinputRetained);
        if (directInput->getNumDevices() != 0) sets.push_back(std::move(directInput));
    }
    for (f32& value : deadzone)
        value = unitRange(defaultDeadzone);
    for (const auto& set : sets)
        controllerCount += set->getNumDevices();
}

GameControllerInput::~GameControllerInput() = default;

void GameControllerInput::writeReports() const {
    for (const auto& set : sets)
        Log::getInstance().writeText(set->getReport());
}

void GameControllerInput::update(f32 dt) {
    u32 controller = 0;
    for (const auto& set : sets) {
        set->update(dt);
        for (u32 device = 0; device < set->getNumDevices(); ++device, ++controller) {
            // Controllers past the fourth get no table row, though their set is still updated.
            if (controller >= MaxControllers) continue;
            const u32 mask = set->getButtons(device);
            for (u32 button = 0; button < NumButtons; ++button) {
                buttons[controller][button] = (mask >> button) & 1u ? 1.0f : 0.0f;
            }
            for (u32 axis = 0; axis < NumAxes; ++axis) {
                axes[controller][axis] = set->getAxis(device, axis);
            }
        }
    }
    for (u32 c = 0; c < MaxControllers; ++c) {
        // Works in place on raw values just written: a second pass at a zone of 0.2 would turn 0.6
        // into 0.5 and then 0.375.
        for (f32& value : axes[c])
            value = applyGamepadDeadzone(value, deadzone[c]);
    }
}

// With two controllers in the first set and one in the second, index 2 gives the second set and
// device 0. On false both outputs stay untouched.
bool GameControllerInput::findGameController(u32 index, IGameControllerDevices*& set,
                                             u32& device) const {
    u32 first = 0;
    for (const auto& candidate : sets) {
        const u32 total = first + candidate->getNumDevices();
        if (index < total) {
            set = candidate.get();
            device = index - first;
            return true;
        }
        first = total;
    }
    return false;
}

f32 GameControllerInput::getAxis(u32 controller, u32 axis) const {
    return controller < MaxControllers && axis < NumAxes ? axes[controller][axis] : 0.0f;
}

f32 GameControllerInput::getButton(u32 controller, u32 button) const {
    return controller < MaxControllers && button < NumButtons ? buttons[controller][button] : 0.0f;
}

void GameControllerInput::setGamepadDeadzone(u32 controller, f32 value) {
    if (controller >= MaxControllers) return;
    deadzone[controller] = unitRange(value);
    // From here on a new default no longer reaches this controller, even if value equals the
    // current default.
    usesDefaultDeadzone[controller] = false;
}

void GameControllerInput::setDefaultGamepadDeadzone(f32 value) {
    for (u32 c = 0; c < MaxControllers; ++c) {
        if (usesDefaultDeadzone[c]) deadzone[c] = unitRange(value);
    }
}

f32 GameControllerInput::getDeadzone(u32 controller) const {
    return controller < MaxControllers ? deadzone[controller] : 0.0f;
}
