/*
 * Polls the XInput pads once per update and turns their state into the axis values and button
 * masks of the base class. The constructor decides which user indices take part; update then moves
 * the clock, refreshes the source, reads each connected pad and writes its motor speeds. Vibration
 * requests are only stored by setVibration and reach the motors in the next update, which adds up
 * the effects still running on that pad.
 */
#include "base/app/XInputGameControllerDevices.h"

#include <algorithm>
#include <iterator>

namespace {
// The XInput flag behind each button bit; 0 where no button sets the bit.
constexpr u16 buttonFlags[] = {XInputX,
                               XInputA,
                               XInputB,
                               XInputY,
                               XInputLeftShoulder,
                               XInputRightShoulder,
                               0,
                               0,
                               XInputBack,
                               XInputStart,
                               XInputLeftThumb,
                               XInputRightThumb,
                               0,
                               0,
                               0,
                               0,
                               XInputDpadUp,
                               XInputDpadRight,
                               XInputDpadDown,
                               XInputDpadLeft};

// Indexed by button bit in the order of buttonFlags. "LT" and "RT" have labels, but readState
// never sets bits 6 and 7, since the triggers arrive as axis 4.
constexpr const char* buttonLabels[] = {
    "X",     "A",        "B",       "Y",       "LB",   "RB",   "LT",   "RT",
    "Back",  "Start",    "LS",      "RS",      "13",   "14",   "15",   "16",
    "DP-Up", "DP-Right", "DP-Down", "DP-Left", "NULL", "NULL", "NULL", "NULL",
    "NULL",  "NULL",     "NULL",    "NULL",    "NULL", "NULL", "NULL", "NULL"};

constexpr const char* axisLabels[] = {"LS-X", "LS-Y", "RS-X", "RS-Y", "TR", "None"};

// Strengths that add up beyond full (or come in negative) are held to the motor's range
// rather than wrapped around the 16-bit speed word.
u16 motorSpeed(f32 strength) {
    // The comparison also sends NaN to 0. A strength of 0.5 gives 32767 and 1.25 gives 65535.
    const f64 clamped = strength > 0.0f ? std::min(static_cast<f64>(strength), 1.0) : 0.0;
    return static_cast<u16>(clamped * 65535.0);
}
} // namespace

XInputGameControllerDevices::XInputGameControllerDevices(IJoystickSource& source)
    : source(source), pads(source) {
    for (u32 user = 0; user < MaxControllers; ++user) {
        XInputGamepad state;
        if (!pads.getState(user, state)) continue;
        connected[user] = true;
        ++count;
        report += "    Name: Xbox 360 Controller\n";
        report += "      Number of Axes: 5\n";
        report += "      Number of Buttons: 14\n";
    }
}

void XInputGameControllerDevices::update(f32 dt) {
    gameControllerTime += dt;
    source.update();
    for (u32 user = 0; user < MaxControllers; ++user) {
        if (!connected[user]) continue;
        XInputGamepad state;
        // A pad that stops answering is dropped for good: connected is set only in the
        // constructor, so later updates skip this index.
        if (!pads.getState(user, state)) {
            connected[user] = false;
            clearController(user);
            continue;
        }
        readState(user, state);
        driveMotors(user);
    }
}

void XInputGameControllerDevices::readState(u32 user, const XInputGamepad& state) {
    f32* values = axes[user];
    values[0] = state.thumbLX / 32767.0f;
    // The vertical axes are negated: a raw 32767 becomes -1.
    values[1] = -state.thumbLY / 32767.0f;
    values[2] = state.thumbRX / 32767.0f;
    values[3] = -state.thumbRY / 32767.0f;
    // Both triggers share one axis: left alone at 255 gives 1, right alone gives -1, and both
    // fully pressed cancel to 0.
    values[4] = state.leftTrigger / 255.0f - state.rightTrigger / 255.0f;
    values[5] = 0.0f;
    u32 mask = 0;
    for (u32 bit = 0; bit < std::size(buttonFlags); ++bit) {
        if (buttonFlags[bit] != 0 && (state.buttons & buttonFlags[bit]) != 0) mask |= 1u << bit;
    }
    buttonMasks[user] = mask;
}

void XInputGameControllerDevices::driveMotors(u32 user) {
    f32 left = 0.0f;
    f32 right = 0.0f;
    for (VibrationEffect& effect : effects[user]) {
        if (!effect.active) continue;
        // The clock has already moved in this update, so an effect of zero duration expires
        // unplayed unless dt is 0.
        if (gameControllerTime <= effect.endTime) {
            left += effect.left;
            right += effect.right;
        } else {
            effect.active = false;
        }
    }
    // Written on every update, even when no effect is active; the zero sums are what stop the
    // motors after the last effect ends.
    pads.setState(user, motorSpeed(left), motorSpeed(right));
}

const char* XInputGameControllerDevices::getName(u32) const {
    return "Xbox 360 Controller";
}

const char* XInputGameControllerDevices::getButtonLabel(u32, u32 button) const {
    return button < std::size(buttonLabels) ? buttonLabels[button] : "";
}

const char* XInputGameControllerDevices::getAxisLabel(u32, u32 axis) const {
    return axis < std::size(axisLabels) ? axisLabels[axis] : "";
}

void XInputGameControllerDevices::setVibration(u32 device, f32 left, f32 right, f32 duration) {
    if (device >= MaxControllers) return;
    // A negative duration cancels all the effects of this controller. The motors themselves stop
    // at the next update.
    if (duration < 0.0f) {
        for (VibrationEffect& effect : effects[device])
            effect.active = false;
        return;
    }
    // The slots are used in a ring, so a fifth request replaces the oldest one even if that is
    // still running.
    effects[device][nextVibrationEffect[device]] = {left, right, gameControllerTime + duration,
                                                    true};
    nextVibrationEffect[device] = (nextVibrationEffect[device] + 1) % EffectsPerController;
}
