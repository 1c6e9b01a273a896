/*
 * Presents DirectInput joysticks as the engine's numbered game controllers. The constructor
 * chooses the devices once, and the slot each one gets is its index in the later calls. Each
 * update polls the source and rewrites the axis values and one 32-bit button word per slot, in
 * which the hat appears as four extra buttons. Vibration takes the other direction: a left and a
 * right strength become one constant force.
 */
#include "base/app/DirectInputGameControllerDevices.h"

#include "base/app/GameControllerLabels.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// The word is full: 16 low buttons, 4 hat bits and 12 further buttons make 32, so a larger
// ButtonCount would shift past its end.
constexpr u32 HatFirstBit = 16;
constexpr u32 HatBits = 4;
constexpr u32 LowButtons = 16;
constexpr u32 ButtonCount = 28;

constexpr const char* axisLabels[] = {"Axis 1", "Axis 5", "Axis 3", "Axis 4", "Axis 2", "Axis 6"};

// Bits up, right, down, left (0 to 3) set by the eight 45-degree sectors of a hat.
constexpr u32 sectorBits[8] = {0b0001, 0b0011, 0b0010, 0b0110, 0b0100, 0b1100, 0b1000, 0b1001};

u32 hatMask(u32 pov) {
    // A centred hat reads -1, but some drivers give 65535; testing the low half catches both.
    if ((pov & 0xFFFF) == 0xFFFF) return 0;
    // Angles are hundredths of a degree. Adding half a sector centres each sector on its
    // direction: 35000 gives 1250 / 4500 = 0 (up), 9000 gives 11250 / 4500 = 2 (right, bit 17).
    const u32 sector = ((pov + 2250) % 36000) / 4500;
    return sectorBits[sector] << HatFirstBit;
}

// Buttons 1 to 16 take bits 0 to 15 and buttons 17 to 28 bits 20 to 31, around the hat.
u32 buttonMask(const u8 (&buttons)[128]) {
    u32 mask = 0;
    for (u32 button = 0; button < ButtonCount; ++button) {
        if ((buttons[button] & 0x80) == 0) continue;
        const u32 bit = button < LowButtons ? button : button + HatBits;
        mask |= 1u << bit;
    }
    return mask;
}

// Toward zero, held to the i32 range; a NaN strength from a script counts as 0.
i32 truncated(f64 value) {
    // clamp lets NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(value)) return 0;
    return static_cast<i32>(std::clamp(value, -2147483648.0, 2147483647.0));
}
} // namespace

DirectInputGameControllerDevices::DirectInputGameControllerDevices(IJoystickSource& source,
                                                                   bool skipXInput)
    : pads(source) {
    for (const DirectInputDeviceInstance& instance : pads.enumerateGameControllers()) {
        if (count == MaxControllers) break;
        // A skipped pad takes no slot, so the slots stay contiguous.
        if (skipXInput && pads.isXInputDevice(instance.productId)) continue;
        instances[count] = instance;
        forceFeedbackAxes[count] = pads.getNumForceFeedbackAxes(instance.joystick);
        ++count;
    }
    for (u32 device = 0; device < count; ++device) {
        report += "    Name: ";
        report += instances[device].productName;
        report += "\n";
    }
}

void DirectInputGameControllerDevices::update(f32) {
    if (count == 0) return;
    pads.update();
    for (u32 device = 0; device < count; ++device) {
        DirectInputJoyState state;
        if (!pads.getState(instances[device].joystick, state)) {
            // A lost controller reads zero; the ones after it wait for the next frame.
            clearController(device);
            return;
        }
        readState(device, state);
    }
}

void DirectInputGameControllerDevices::readState(u32 device, const DirectInputJoyState& state) {
    f32* values = axes[device];
    values[0] = state.x / 32767.0f;
    values[1] = state.y / 32767.0f;
    values[2] = state.z / 32767.0f;
    values[3] = state.rotationZ / 32767.0f;
    values[4] = values[1];
    values[5] = state.slider / 32767.0f;
    buttonMasks[device] = buttonMask(state.buttons) | hatMask(state.pov);
}

const char* DirectInputGameControllerDevices::getName(u32 device) const {
    return device < count ? instances[device].productName.c_str() : "";
}

const char* DirectInputGameControllerDevices::getButtonLabel(u32, u32 button) const {
    return getDefaultButtonLabel(button);
}

const char* DirectInputGameControllerDevices::getAxisLabel(u32, u32 axis) const {
    return axis < std::size(axisLabels) ? axisLabels[axis] : "";
}

void DirectInputGameControllerDevices::setVibration(u32 device, f32 left, f32 right, f32 duration) {
    if (device >= count || forceFeedbackAxes[device] == 0) return;
    const u32 joystick = instances[device].joystick;
    // A negative duration stops the pad by replacing its force with a zero one.
    if (duration < 0.0f) {
        pads.playConstantForce(joystick, 0, 0, 0, 0);
        return;
    }
    const f64 l = static_cast<f64>(left) * 10000.0;
    const f64 r = static_cast<f64>(right) * 10000.0;
    if (forceFeedbackAxes[device] == 1) {
        // One axis has no direction to give, so it gets the mean: strengths 1.0 and 0.5 give 7500.
        // Seconds become milliseconds.
        pads.playConstantForce(joystick, 0, 0, truncated(0.5 * l + 0.5 * r),
                               static_cast<u32>(truncated(duration * 1000.0)));
    } else {
        // With two axes the strengths are the direction and their length the magnitude: 0.6 and
        // 0.8 give 6000, 8000 and 10000.
        pads.playConstantForce(joystick, truncated(l), truncated(r),
                               truncated(std::sqrt(l * l + r * r)),
                               static_cast<u32>(truncated(duration * 1000.0)));
    }
}
