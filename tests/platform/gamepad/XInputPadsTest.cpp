/*
 * Checks the XInput view of joysticks on top of the fake source: which pads get a user index, and
 * how buttons, hat, sticks and triggers are translated. State is read from the source at each
 * getState call, and vibration is sent back to the joystick behind the user index. Calls for an
 * index with no pad behind it fail or do nothing.
 */
#include "platform/gamepad/XInputPads.h"
#include "platform/gamepad/FakeJoystickSource.h"

#include <gtest/gtest.h>

TEST(XInputPadsTest, UserIndicesAreTheXboxPadsInOrderUpToFour) {
    FakeJoystickSource source;
    // This pad is not an Xbox pad and takes no user index, so each user index is one below its
    // joystick number: joystick 2 is user 1.
    source.add(FakeJoystickSource::makePad("Logitech RumblePad 2", 4, 12, 1));
    for (int i = 0; i < 5; ++i)
        source.add(FakeJoystickSource::xboxPad());
    source.pads[2].axes[0] = 1000; // user 1
    source.pads[5].axes[0] = 5000; // a fifth pad has no user index
    XInputPads pads(source);

    XInputGamepad state;
    ASSERT_TRUE(pads.getState(1, state));
    EXPECT_EQ(state.thumbLX, 1000);
    EXPECT_TRUE(pads.getState(3, state));
    EXPECT_FALSE(pads.getState(4, state));

    pads.setState(1, 100, 200);
    ASSERT_EQ(source.rumbles.size(), 1u);
    EXPECT_EQ(source.rumbles[0].joystick, 2u);
    EXPECT_EQ(source.rumbles[0].strong, 100);
    EXPECT_EQ(source.rumbles[0].weak, 200);
    EXPECT_EQ(source.rumbles[0].durationMs, 0u);
    // User 4 does not exist although a fifth Xbox pad is present, so no second rumble is recorded.
    pads.setState(4, 1, 1);
    EXPECT_EQ(source.rumbles.size(), 1u);
}

TEST(XInputPadsTest, XpadButtonsAndHatBecomeXInputFlags) {
    const struct {
        u32 button;
        u16 flag;
    } cases[] = {{0, XInputA},
                 {1, XInputB},
                 {2, XInputX},
                 {3, XInputY},
                 {4, XInputLeftShoulder},
                 {5, XInputRightShoulder},
                 {6, XInputBack},
                 {7, XInputStart},
                 {8, 0},
                 {9, XInputLeftThumb},
                 {10, XInputRightThumb}};
    for (const auto& c : cases) {
        // A new source for each case means that one button alone is down, so the exact compare
        // also catches stray flags. Button 8 is expected to set none.
        FakeJoystickSource source;
        source.add(FakeJoystickSource::xboxPad());
        source.pads[0].buttons[c.button] = true;
        XInputGamepad state;
        ASSERT_TRUE(XInputPads(source).getState(0, state));
        EXPECT_EQ(state.buttons, c.flag) << "button " << c.button;
    }

    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    source.pads[0].hats[0] = HatUp | HatLeft;
    XInputGamepad state;
    ASSERT_TRUE(XInputPads(source).getState(0, state));
    EXPECT_EQ(state.buttons, XInputDpadUp | XInputDpadLeft);
}

TEST(XInputPadsTest, DpadButtonsOfPadsWithoutHat) {
    FakeJoystickSource source;
    FakeJoystickSource::Pad pad = FakeJoystickSource::xboxPad();
    // With no hat reported, the direction flags have to come from the buttons. The hats vector
    // keeps its entry, so it is the count in info that matters.
    pad.info.numHats = 0;
    pad.info.numButtons = 15;
    pad.buttons.assign(15, false);
    pad.buttons[11] = pad.buttons[14] = true; // left, down
    source.add(pad);
    XInputGamepad state;
    ASSERT_TRUE(XInputPads(source).getState(0, state));
    EXPECT_EQ(state.buttons, XInputDpadLeft | XInputDpadDown);
}

TEST(XInputPadsTest, SticksPointUpAndTriggersRunFromZero) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    std::vector<i16>& axes = source.pads[0].axes;
    // The order is left X, left Y, left trigger, right X, right Y, right trigger.
    axes = {-32768, -32768, 32767, 12345, 32767, 0};
    XInputGamepad state;
    ASSERT_TRUE(XInputPads(source).getState(0, state));
    EXPECT_EQ(state.thumbLX, -32768);
    EXPECT_EQ(state.thumbLY, 32767); // pushed up: SDL's -32768 is XInput's top
    EXPECT_EQ(state.leftTrigger, 255);
    EXPECT_EQ(state.thumbRX, 12345);
    // Y axes change sign, so 32767 becomes -32767; negating -32768 would not fit in 16 bits and is
    // held at 32767.
    EXPECT_EQ(state.thumbRY, -32767);
    // The trigger range of -32768 to 32767 maps onto 0 to 255. The middle value 0 gives 32768 *
    // 255 / 65535, about 127.5, cut to 127.
    EXPECT_EQ(state.rightTrigger, 127);

    // axes refers to the pad inside the source, so the write is seen by the next read.
    axes[2] = -32768;
    ASSERT_TRUE(XInputPads(source).getState(0, state));
    EXPECT_EQ(state.leftTrigger, 0);
}

TEST(XInputPadsTest, DetachedOrMissingPadHasNoState) {
    FakeJoystickSource source;
    XInputGamepad state;
    EXPECT_FALSE(XInputPads(source).getState(0, state));
    source.add(FakeJoystickSource::xboxPad());
    XInputPads pads(source);
    // Detached after the pads object was built, so attachment has to be checked when the state is
    // read.
    source.pads[0].attached = false;
    EXPECT_FALSE(pads.getState(0, state));
}
