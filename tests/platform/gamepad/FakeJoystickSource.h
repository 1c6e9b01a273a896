/*
 * Stands in for real joysticks in the gamepad tests. A test builds a pad with one of the
 * factories, adds it, and then changes its axes, buttons, hats or attachment directly through the
 * public list. The code under test reads those values through the interface, and its rumble
 * requests are appended in order for the test to inspect.
 */
#pragma once

#include "platform/gamepad/IJoystickSource.h"

#include <vector>

// Joysticks whose values a test sets directly; records every rumble request.
class FakeJoystickSource : public IJoystickSource {
public:
    struct Rumble {
        u32 joystick;
        u16 strong;
        u16 weak;
        u32 durationMs;
    };
    struct Pad {
        JoystickInfo info;
        bool attached = true;
        std::vector<i16> axes;
        std::vector<bool> buttons;
        std::vector<u8> hats;
    };

    // An Xbox 360 pad in the xpad layout, triggers released.
    static Pad xboxPad(u16 vendor = 0x045E, u16 product = 0x028E) {
        Pad pad = makePad("Microsoft X-Box 360 pad", 6, 11, 1, vendor, product);
        pad.info.xinput = true;
        pad.info.rumble = true;
        // Triggers rest at the bottom of their range; the 0 left by makePad would read as half
        // pulled.
        pad.axes[2] = pad.axes[5] = -32768;
        return pad;
    }
    static Pad makePad(const char* name, u32 axes, u32 buttons, u32 hats, u16 vendor = 0x046D,
                       u16 product = 0xC216) {
        Pad pad;
        // The counts in info are separate from the vector sizes. A test that changes one must
        // change the other to keep them in step.
        pad.info = {name, axes, buttons, hats, vendor, product, false, false};
        pad.axes.assign(axes, 0);
        pad.buttons.assign(buttons, false);
        pad.hats.assign(hats, 0);
        return pad;
    }

    // Stores a copy, so later changes must go through pads. The returned index is the joystick
    // number. Growing the list can move its elements, which invalidates references taken earlier.
    u32 add(const Pad& pad) {
        pads.push_back(pad);
        return static_cast<u32>(pads.size() - 1);
    }

    u32 getNumJoysticks() const override { return static_cast<u32>(pads.size()); }
    // Here and in the readers below, at() throws for an index out of range instead of returning a
    // neutral value.
    const JoystickInfo& getInfo(u32 joystick) const override { return pads.at(joystick).info; }
    void update() override { ++updates; }
    bool isAttached(u32 joystick) const override { return pads.at(joystick).attached; }
    i16 getAxis(u32 joystick, u32 axis) const override { return pads.at(joystick).axes.at(axis); }
    bool getButton(u32 joystick, u32 button) const override {
        return pads.at(joystick).buttons.at(button);
    }
    u8 getHat(u32 joystick, u32 hat) const override { return pads.at(joystick).hats.at(hat); }
    void setRumble(u32 joystick, u16 strong, u16 weak, u32 durationMs) override {
        rumbles.push_back({joystick, strong, weak, durationMs});
    }

    std::vector<Pad> pads;
    std::vector<Rumble> rumbles;
    u32 updates = 0;
};
