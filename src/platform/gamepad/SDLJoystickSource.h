#pragma once

#include "platform/gamepad/IJoystickSource.h"

#include <vector>

struct _SDL_Joystick;

// The joysticks of SDL 1.2, read by polling. Vendor, product, driver and rumble come from
// the Linux event device of the same name; rumble plays through force feedback (FF_RUMBLE)
// where that device offers it and can be opened for writing.
class SDLJoystickSource : public IJoystickSource {
public:
    SDLJoystickSource();
    ~SDLJoystickSource() override;
    SDLJoystickSource(const SDLJoystickSource&) = delete;
    SDLJoystickSource& operator=(const SDLJoystickSource&) = delete;

    u32 getNumJoysticks() const override { return static_cast<u32>(joysticks.size()); }
    const JoystickInfo& getInfo(u32 joystick) const override;
    void update() override;
    bool isAttached(u32 joystick) const override;
    i16 getAxis(u32 joystick, u32 axis) const override;
    bool getButton(u32 joystick, u32 button) const override;
    u8 getHat(u32 joystick, u32 hat) const override;
    void setRumble(u32 joystick, u16 strong, u16 weak, u32 durationMs) override;

private:
    struct Joystick {
        _SDL_Joystick* handle = nullptr;
        JoystickInfo info;
        int eventFd = -1;  // opened read-write when the device offers rumble
        i16 effectId = -1; // uploaded rumble effect, -1 before the first
        u16 strong = 0;
        u16 weak = 0;
        u32 durationMs = 0;
    };

    bool startedSubsystem = false;
    std::vector<Joystick> joysticks;
};
