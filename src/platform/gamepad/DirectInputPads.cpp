/*
 * Presents the joysticks of a source in DirectInput terms: a device list, polled states and
 * constant forces. No state is kept here beyond the source reference, so getState returns what the
 * source read at its last update. The joystick number from the enumeration is the one the other
 * calls take, and its product identifier is packed the same way as the one isXInputDevice
 * compares. A force is split over two motor strengths and handed to the source's setRumble.
 */
#include "platform/gamepad/DirectInputPads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {
enum DirectInputAxis : u32 { AxisX, AxisY, AxisZ, AxisRotationZ, AxisSlider };

// -32768 has no positive counterpart in an i16, so it is raised to -32767 to keep the axis
// symmetrical.
i32 axisValue(i16 value) {
    return std::max<i32>(value, -32767);
}

u32 povFromHat(u8 hat) {
    static constexpr struct {
        u8 hat;
        u32 pov;
    } directions[] = {
        {HatUp, 0},       {HatUp | HatRight, 4500},   {HatRight, 9000}, {HatRight | HatDown, 13500},
        {HatDown, 18000}, {HatDown | HatLeft, 22500}, {HatLeft, 27000}, {HatLeft | HatUp, 31500}};
    // Whole hat values are compared, so a centred hat (0) or opposite directions together match
    // nothing and count as centred.
    for (const auto& direction : directions) {
        if (direction.hat == hat) return direction.pov;
    }
    return 0xFFFFFFFF;
}

u16 motorStrength(f64 magnitude) {
    // 5000 gives 32767. Clamping comes before the cast so that the result always fits a u16.
    return static_cast<u16>(std::clamp(magnitude, 0.0, 10000.0) * 65535.0 / 10000.0);
}
} // namespace

DirectInputPads::DirectInputPads(IJoystickSource& source) : source(source) {}

std::vector<DirectInputDeviceInstance> DirectInputPads::enumerateGameControllers() const {
    std::vector<DirectInputDeviceInstance> devices;
    for (u32 joystick = 0; joystick < source.getNumJoysticks(); ++joystick) {
        const JoystickInfo& info = source.getInfo(joystick);
        devices.push_back({joystick, (u32{info.product} << 16) | info.vendor, info.name});
    }
    return devices;
}

bool DirectInputPads::isXInputDevice(u32 productId) const {
    for (u32 joystick = 0; joystick < source.getNumJoysticks(); ++joystick) {
        const JoystickInfo& info = source.getInfo(joystick);
        if (info.xinput && ((u32{info.product} << 16) | info.vendor) == productId) return true;
    }
    return false;
}

void DirectInputPads::update() {
    source.update();
}

bool DirectInputPads::getState(u32 joystick, DirectInputJoyState& state) const {
    // On failure the caller's state is left as it was.
    if (joystick >= source.getNumJoysticks() || !source.isAttached(joystick)) return false;
    const JoystickInfo& info = source.getInfo(joystick);
    auto axis = [&](u32 index) {
        return index < info.numAxes ? axisValue(source.getAxis(joystick, index)) : 0;
    };
    state = {};
    state.x = axis(AxisX);
    state.y = axis(AxisY);
    state.z = axis(AxisZ);
    state.rotationZ = axis(AxisRotationZ);
    state.slider = axis(AxisSlider);
    if (info.numHats > 0) state.pov = povFromHat(source.getHat(joystick, 0));
    const u32 buttonCount = std::min<u32>(info.numButtons, std::size(state.buttons));
    for (u32 button = 0; button < buttonCount; ++button) {
        state.buttons[button] = source.getButton(joystick, button) ? 0x80 : 0;
    }
    return true;
}

u32 DirectInputPads::getNumForceFeedbackAxes(u32 joystick) const {
    return joystick < source.getNumJoysticks() && source.getInfo(joystick).rumble ? 2 : 0;
}

void DirectInputPads::playConstantForce(u32 joystick, i32 directionX, i32 directionY, i32 magnitude,
                                        u32 durationUs) {
    if (joystick >= source.getNumJoysticks()) return;
    // Has to precede the rounding of the duration below, which would turn a stop into a 1 ms
    // force.
    if (durationUs == 0 || magnitude <= 0) {
        source.setRumble(joystick, 0, 0, 0);
        return;
    }
    f64 left = magnitude;
    f64 right = magnitude;
    const f64 length = std::hypot(f64(directionX), f64(directionY));
    if (length > 0.0) {
        // The sign of a direction is dropped: (3, -4) at magnitude 10000 has length 5 and gives
        // 6000 left and 8000 right.
        left = magnitude * std::abs(directionX) / length;
        right = magnitude * std::abs(directionY) / length;
    }
    // At least 1 ms, because the source takes 0 as running until the next call.
    const u32 durationMs = std::max<u32>(durationUs / 1000, 1);
    source.setRumble(joystick, motorStrength(left), motorStrength(right), durationMs);
}
