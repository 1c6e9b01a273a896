/*
 * Opens the real SDL joystick source, checks its count and its answers to an index out of range,
 * and confirms that the joystick subsystem is shut down again afterwards.
 */
#include "platform/gamepad/SDLJoystickSource.h"

#include <SDL/SDL.h>

#include <gtest/gtest.h>

// Runs on any machine: with no pads attached the source is simply empty.
TEST(SDLJoystickSourceTest, OpensWhatSdlFindsAndLeavesSdlAsItWas) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
    {
        SDLJoystickSource source;
        EXPECT_EQ(static_cast<int>(source.getNumJoysticks()), SDL_NumJoysticks());
        source.update();
        // The count is the first invalid index; reads there must give neutral values and rumble
        // must do nothing.
        const u32 outside = source.getNumJoysticks();
        EXPECT_FALSE(source.isAttached(outside));
        EXPECT_EQ(source.getAxis(outside, 0), 0);
        EXPECT_FALSE(source.getButton(outside, 0));
        EXPECT_EQ(source.getHat(outside, 0), 0);
        source.setRumble(outside, 1, 1, 0);
        for (u32 joystick = 0; joystick < source.getNumJoysticks(); ++joystick) {
            EXPECT_TRUE(source.isAttached(joystick));
        }
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
}
