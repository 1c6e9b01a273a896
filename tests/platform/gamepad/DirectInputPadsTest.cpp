/*
 * Checks the DirectInput view of joysticks, using a fake source whose values are set by hand.
 * Device listing and state go from the source through DirectInputPads to the test, while force
 * effects go the other way and end up as recorded rumble requests. The pads object keeps reading
 * the source, so a value changed after construction shows in the next getState.
 */
#include "platform/gamepad/DirectInputPads.h"
#include "platform/gamepad/FakeJoystickSource.h"

#include <gtest/gtest.h>

TEST(DirectInputPadsTest, EnumeratesEveryJoystickWithItsProductIdentifier) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::makePad("Pad A", 2, 4, 0, 0x046D, 0xC216));
    source.add(FakeJoystickSource::xboxPad(0x045E, 0x028E));
    const DirectInputPads pads(source);

    const std::vector<DirectInputDeviceInstance> devices = pads.enumerateGameControllers();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].productName, "Pad A");
    // The product number fills the high 16 bits and the vendor number the low 16: 0xC216 and
    // 0x046D give 0xC216046D.
    EXPECT_EQ(devices[0].productId, 0xC216046Du);
    EXPECT_EQ(devices[1].joystick, 1u);
    EXPECT_TRUE(pads.isXInputDevice(0x028E045E));
    EXPECT_FALSE(pads.isXInputDevice(0xC216046D));
    // A pad made by makePad has rumble off and reports no force axes; the Xbox pad has it on and
    // reports two.
    EXPECT_EQ(pads.getNumForceFeedbackAxes(0), 0u);
    EXPECT_EQ(pads.getNumForceFeedbackAxes(1), 2u);
}

TEST(DirectInputPadsTest, StateOfAxesButtonsAndHat) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::makePad("Stick", 5, 3, 1));
    source.pads[0].axes = {-32768, 100, -200, 300, 32767};
    source.pads[0].buttons[2] = true;
    const DirectInputPads pads(source);

    DirectInputJoyState state;
    ASSERT_TRUE(pads.getState(0, state));
    // The axis range is symmetric, so the lowest 16-bit value, -32768, comes out as -32767.
    EXPECT_EQ(state.x, -32767);
    EXPECT_EQ(state.y, 100);
    EXPECT_EQ(state.z, -200);
    EXPECT_EQ(state.rotationZ, 300);
    EXPECT_EQ(state.slider, 32767);
    EXPECT_EQ(state.buttons[0], 0);
    EXPECT_EQ(state.buttons[2], 0x80);
    // The pad has buttons 0 to 2 only; entries past them read as released.
    EXPECT_EQ(state.buttons[3], 0);

    // Directions are hundredths of a degree clockwise from up, so right is 9000 and up with left
    // 31500. A centred hat gives all ones, because 0 already means up.
    const struct {
        u8 hat;
        u32 pov;
    } hats[] = {{0, 0xFFFFFFFF},
                {HatUp, 0},
                {HatUp | HatRight, 4500},
                {HatRight, 9000},
                {HatDown | HatRight, 13500},
                {HatDown, 18000},
                {HatDown | HatLeft, 22500},
                {HatLeft, 27000},
                {HatLeft | HatUp, 31500}};
    for (const auto& c : hats) {
        source.pads[0].hats[0] = c.hat;
        ASSERT_TRUE(pads.getState(0, state));
        EXPECT_EQ(state.pov, c.pov) << int(c.hat);
    }

    // A detached pad and an index past the last pad fail in the same way.
    source.pads[0].attached = false;
    EXPECT_FALSE(pads.getState(0, state));
    EXPECT_FALSE(pads.getState(1, state));
}

TEST(DirectInputPadsTest, ConstantForceDrivesTheRumbleMotors) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    DirectInputPads pads(source);

    // The last argument is in microseconds and rumble in milliseconds: 250000 becomes 250, and 999
    // is raised to 1, because a duration of 0 means stop.
    pads.playConstantForce(0, 10000, 0, 10000, 250000); // all left
    pads.playConstantForce(0, 0, 0, 5000, 1500);        // one axis: both alike
    pads.playConstantForce(0, 3000, 4000, 5000, 999);   // below 1 ms still plays
    pads.playConstantForce(0, 1, 1, 100, 0);            // no time: stop
    ASSERT_EQ(source.rumbles.size(), 4u);
    EXPECT_EQ(source.rumbles[0].strong, 65535);
    EXPECT_EQ(source.rumbles[0].weak, 0);
    EXPECT_EQ(source.rumbles[0].durationMs, 250u);
    EXPECT_EQ(source.rumbles[1].strong, 32767);
    EXPECT_EQ(source.rumbles[1].weak, 32767);
    // Motor strengths are fractions of 65535 with the remainder dropped: 0.3 gives 19660.5, stored
    // as 19660, and 0.4 gives 26214.
    EXPECT_EQ(source.rumbles[2].strong, 19660);
    EXPECT_EQ(source.rumbles[2].weak, 26214);
    EXPECT_EQ(source.rumbles[2].durationMs, 1u);
    EXPECT_EQ(source.rumbles[3].strong, 0);
    EXPECT_EQ(source.rumbles[3].weak, 0);
}
