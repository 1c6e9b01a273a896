/*
 * Feeds made-up pads to the two kinds of controller set and checks what the engine reads from
 * them. A set picks its pads from the source when it is built, so tests add pads first, then
 * change the pads' state and call update before reading buttons and axes. The XInput set takes
 * only Xbox pads and mixes timed vibration effects in update, while the DirectInput set takes pads
 * of other kinds and passes a vibration on at once.
 */
#include "base/app/DirectInputGameControllerDevices.h"
#include "base/app/GameControllerLabels.h"
#include "base/app/XInputGameControllerDevices.h"
#include "platform/gamepad/FakeJoystickSource.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Five axes, 28 buttons and one hat: just enough to fill all 32 engine bits, as the hat takes four
// of them.
FakeJoystickSource::Pad genericPad(const char* name) {
    return FakeJoystickSource::makePad(name, 5, 28, 1);
}
} // namespace

TEST(XInputGameControllerDevicesTest, CountsConnectedPadsAndReportsEach) {
    FakeJoystickSource source;
    source.add(genericPad("Other"));
    source.add(FakeJoystickSource::xboxPad());
    source.add(FakeJoystickSource::xboxPad());
    const XInputGameControllerDevices set(source);
    EXPECT_EQ(set.getNumDevices(), 2u);
    // The numbers describe the engine's view, not the pad's: the two triggers share one axis, so
    // six become 5, and ten buttons plus four hat directions make 14.
    EXPECT_STREQ(set.getReport(), "    Name: Xbox 360 Controller\n"
                                  "      Number of Axes: 5\n"
                                  "      Number of Buttons: 14\n"
                                  "    Name: Xbox 360 Controller\n"
                                  "      Number of Axes: 5\n"
                                  "      Number of Buttons: 14\n");
    EXPECT_STREQ(set.getName(1), "Xbox 360 Controller");

    FakeJoystickSource none;
    none.add(genericPad("Other"));
    EXPECT_EQ(XInputGameControllerDevices(none).getNumDevices(), 0u);
    // Without pads the report is an empty string, not null.
    EXPECT_STREQ(XInputGameControllerDevices(none).getReport(), "");
}

TEST(XInputGameControllerDevicesTest, ButtonBitsAxesAndLabels) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    XInputGameControllerDevices set(source);
    // Pad button (xpad order) -> engine bit.
    const struct {
        u32 button;
        u32 bit;
    } buttons[] = {{2, 0}, {0, 1}, {1, 2}, {3, 3},  {4, 4},
                   {5, 5}, {6, 8}, {7, 9}, {9, 10}, {10, 11}};
    // Pad button 8 is the one missing from the table. Clearing all eleven buttons in each round
    // leaves exactly one expected bit.
    for (const auto& c : buttons) {
        source.pads[0].buttons.assign(11, false);
        source.pads[0].buttons[c.button] = true;
        set.update(16.0f);
        EXPECT_EQ(set.getButtons(0), 1u << c.bit) << "button " << c.button;
    }
    source.pads[0].buttons.assign(11, false);
    const struct {
        u8 hat;
        u32 mask;
    } hats[] = {{HatUp, 1u << 16}, {HatRight, 1u << 17}, {HatDown, 1u << 18}, {HatLeft, 1u << 19}};
    // The hat directions take bits 16 to 19, clockwise from up, in step with the labels checked
    // below.
    for (const auto& c : hats) {
        source.pads[0].hats[0] = c.hat;
        set.update(16.0f);
        EXPECT_EQ(set.getButtons(0), c.mask);
    }

    // xpad order: left X, left Y, left trigger, right X, right Y, right trigger.
    source.pads[0].axes = {32767, -32768, 32767, -16384, 16384, -32768};
    // Values are divided by 32767, and -32768 is held at -1 rather than going slightly below it.
    // The left trigger sits between the sticks in the pad's order, so engine axis 2 comes from pad
    // axis 3.
    set.update(16.0f);
    EXPECT_FLOAT_EQ(set.getAxis(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(set.getAxis(0, 1), -1.0f); // pushed up
    EXPECT_FLOAT_EQ(set.getAxis(0, 2), -16384 / 32767.0f);
    EXPECT_FLOAT_EQ(set.getAxis(0, 3), 16384 / 32767.0f); // pulled down
    EXPECT_FLOAT_EQ(set.getAxis(0, 4), 1.0f);             // left trigger full, right released
    // No pad axis feeds the sixth engine axis, so it stays 0 and its label is "None".
    EXPECT_FLOAT_EQ(set.getAxis(0, 5), 0.0f);

    // Bits 12 to 15 have no button of their own and show their number counted from one, so bit 12
    // reads "13". Bits from 20 up read "NULL".
    const char* const buttonLabels[32] = {
        "X",     "A",        "B",       "Y",       "LB",   "RB",   "LT",   "RT",
        "Back",  "Start",    "LS",      "RS",      "13",   "14",   "15",   "16",
        "DP-Up", "DP-Right", "DP-Down", "DP-Left", "NULL", "NULL", "NULL", "NULL",
        "NULL",  "NULL",     "NULL",    "NULL",    "NULL", "NULL", "NULL", "NULL"};
    for (u32 b = 0; b < 32; ++b)
        EXPECT_STREQ(set.getButtonLabel(0, b), buttonLabels[b]);
    const char* const axisLabels[6] = {"LS-X", "LS-Y", "RS-X", "RS-Y", "TR", "None"};
    for (u32 a = 0; a < 6; ++a)
        EXPECT_STREQ(set.getAxisLabel(0, a), axisLabels[a]);
}

TEST(XInputGameControllerDevicesTest, LostPadReadsZeroForGood) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    XInputGameControllerDevices set(source);
    source.pads[0].axes[0] = 32767;
    source.pads[0].buttons[0] = true;
    set.update(16.0f);
    ASSERT_NE(set.getButtons(0), 0u);
    source.pads[0].attached = false;
    set.update(16.0f);
    // The stick and button are still held when the pad returns, yet one failed read has shut it
    // out for good. It stays in the count, so the index of another pad would not shift.
    source.pads[0].attached = true;
    set.update(16.0f);
    EXPECT_EQ(set.getButtons(0), 0u);
    EXPECT_EQ(set.getAxis(0, 0), 0.0f);
    EXPECT_EQ(set.getNumDevices(), 1u);
}

TEST(XInputGameControllerDevicesTest, VibrationEffectsAddUpExpireAndCycle) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    XInputGameControllerDevices set(source);
    // Needs at least one earlier update, since reading the back of an empty list is undefined.
    auto lastRumble = [&] { return source.rumbles.back(); };

    set.update(10.0f); // motors are told every frame, also when idle
    EXPECT_EQ(lastRumble().strong, 0);

    set.setVibration(0, 0.25f, 0.5f, 0.0f); // duration 0: expired before the next update
    set.update(10.0f);
    EXPECT_EQ(lastRumble().strong, 0);

    set.setVibration(0, 0.25f, 0.125f, 15.0f);
    set.setVibration(0, 0.25f, 0.125f, 30.0f);
    // The effects add up for each motor: 0.25 + 0.25 is 0.5, and 0.5 * 65535 is cut to 32767. The
    // weak motor gets 0.25, cut to 16383.
    set.update(10.0f);
    EXPECT_EQ(lastRumble().strong, 32767);
    EXPECT_EQ(lastRumble().weak, 16383);
    set.update(10.0f); // the 15 ms effect is over
    EXPECT_EQ(lastRumble().strong, 16383);
    // Forty milliseconds have now passed since the requests, so the 30 ms effect has ended too.
    set.update(20.0f);
    EXPECT_EQ(lastRumble().strong, 0);

    // Over full strength holds at full; a fifth request replaces the oldest.
    for (int i = 0; i < 5; ++i)
        set.setVibration(0, i == 0 ? 0.0f : 0.5f, 0.0f, 1000.0f);
    // Four remaining effects of 0.5 add up to 2.0, held at 65535. The sum would exceed 1 whichever
    // request was dropped; the next test tells them apart.
    set.update(1.0f);
    EXPECT_EQ(lastRumble().strong, 65535);
    set.setVibration(0, 0.5f, 0.0f, -1.0f); // negative: stop everything at once
    set.update(1.0f);
    EXPECT_EQ(lastRumble().strong, 0);

    set.setVibration(7, 1.0f, 1.0f, 100.0f); // no such controller
}

TEST(XInputGameControllerDevicesTest, FiveRequestsLeaveTheLastFour) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    XInputGameControllerDevices set(source);
    // No two choices of four give the same sum, so the result shows which request was dropped:
    // without the 0.5 the rest add up to 0.15.
    const f32 strengths[] = {0.5f, 0.01f, 0.02f, 0.04f, 0.08f};
    for (f32 s : strengths)
        set.setVibration(0, s, 0.0f, 100.0f);
    set.update(1.0f);
    EXPECT_NEAR(source.rumbles.back().strong, 0.15 * 65535.0, 1.0);
}

TEST(DirectInputGameControllerDevicesTest, SkipsXboxPadsOnlyWhenAsked) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    source.add(genericPad("Logitech Dual Action"));
    const DirectInputGameControllerDevices skipping(source, true);
    ASSERT_EQ(skipping.getNumDevices(), 1u);
    EXPECT_STREQ(skipping.getName(0), "Logitech Dual Action");
    EXPECT_STREQ(skipping.getReport(), "    Name: Logitech Dual Action\n");

    // The same Xbox pad appears here under the name the source gives it, not the fixed name used
    // by the XInput set.
    const DirectInputGameControllerDevices all(source, false);
    ASSERT_EQ(all.getNumDevices(), 2u);
    EXPECT_STREQ(all.getName(0), "Microsoft X-Box 360 pad");
    EXPECT_STREQ(all.getReport(),
                 "    Name: Microsoft X-Box 360 pad\n    Name: Logitech Dual Action\n");
}

TEST(DirectInputGameControllerDevicesTest, TakesAtMostFourControllers) {
    FakeJoystickSource source;
    for (int i = 0; i < 6; ++i)
        source.add(genericPad(("Pad " + std::to_string(i)).c_str()));
    const DirectInputGameControllerDevices set(source, true);
    // The first four pads in source order are kept; a name past the end is an empty string.
    EXPECT_EQ(set.getNumDevices(), 4u);
    EXPECT_STREQ(set.getName(3), "Pad 3");
    EXPECT_STREQ(set.getName(4), "");
}

TEST(DirectInputGameControllerDevicesTest, ButtonsHatAndAxesAsTheTablesSay) {
    FakeJoystickSource source;
    source.add(genericPad("Pad"));
    DirectInputGameControllerDevices set(source, true);

    const struct {
        u32 button;
        u32 bit;
    } buttons[] = {{0, 0}, {15, 15}, {16, 20}, {27, 31}};
    // Buttons 0 to 15 keep their number; 16 to 27 move up by four to bits 20 to 31, leaving 16 to
    // 19 for the hat. The table tests both ends of each run.
    for (const auto& c : buttons) {
        source.pads[0].buttons.assign(28, false);
        source.pads[0].buttons[c.button] = true;
        set.update(16.0f);
        EXPECT_EQ(set.getButtons(0), 1u << c.bit) << "button " << c.button;
    }
    source.pads[0].buttons.assign(28, false);
    const struct {
        u8 hat;
        u32 mask;
    } hats[] = {{0, 0},
                {HatUp | HatRight, 0b0011u << 16},
                {HatDown | HatLeft, 0b1100u << 16},
                {HatLeft | HatUp, 0b1001u << 16}};
    // A diagonal sets two neighbouring bits: up and right give bits 16 and 17.
    for (const auto& c : hats) {
        source.pads[0].hats[0] = c.hat;
        set.update(16.0f);
        EXPECT_EQ(set.getButtons(0), c.mask) << int(c.hat);
    }

    source.pads[0].axes = {32767, -32767, 16384, -16384, 8192};
    set.update(16.0f);
    // Five pad axes fill six engine axes: axis 4 reads the same -1 as axis 1, and the fifth pad
    // axis arrives at axis 5.
    const f32 expected[6] = {1.0f,  -1.0f,          16384 / 32767.0f, -16384 / 32767.0f,
                             -1.0f, 8192 / 32767.0f};
    for (u32 a = 0; a < 6; ++a)
        EXPECT_FLOAT_EQ(set.getAxis(0, a), expected[a]) << a;

    const char* const axisLabels[6] = {"Axis 1", "Axis 5", "Axis 3", "Axis 4", "Axis 2", "Axis 6"};
    for (u32 a = 0; a < 6; ++a)
        EXPECT_STREQ(set.getAxisLabel(0, a), axisLabels[a]);
    for (u32 b = 0; b < 32; ++b)
        EXPECT_STREQ(set.getButtonLabel(0, b), getDefaultButtonLabel(b));
    EXPECT_STREQ(set.getButtonLabel(0, 16), "DP-Up");
    // Bit 20 belongs to button 16, and labels count from one, hence "17".
    EXPECT_STREQ(set.getButtonLabel(0, 20), "17");
    EXPECT_STREQ(getDefaultAxisLabel(4), "Axis 5");
    EXPECT_STREQ(getDefaultButtonLabel(32), "");
}

TEST(DirectInputGameControllerDevicesTest, FailedPollZeroesThatPadAndHoldsTheRest) {
    FakeJoystickSource source;
    for (int i = 0; i < 3; ++i)
        source.add(genericPad("Pad"));
    DirectInputGameControllerDevices set(source, true);
    for (auto& pad : source.pads)
        pad.axes[0] = 32767;
    set.update(16.0f);
    source.pads[1].attached = false;
    source.pads[0].axes[0] = source.pads[2].axes[0] = 0;
    // Polling goes in order and ends at the first failure. Pad 0 is read anew, pad 1 fails and
    // becomes zero, and pad 2 keeps its value from the frame before although its stick has moved.
    set.update(16.0f);
    EXPECT_EQ(set.getAxis(0, 0), 0.0f);
    EXPECT_EQ(set.getAxis(1, 0), 0.0f);
    EXPECT_EQ(set.getAxis(2, 0), 1.0f); // not polled this frame
}

TEST(DirectInputGameControllerDevicesTest, VibrationOnlyWhereOffered) {
    FakeJoystickSource source;
    source.add(genericPad("No motors"));
    FakeJoystickSource::Pad rumblePad = genericPad("Rumble");
    rumblePad.info.rumble = true;
    source.add(rumblePad);
    DirectInputGameControllerDevices set(source, true);

    set.setVibration(0, 1.0f, 1.0f, 100.0f);
    EXPECT_TRUE(source.rumbles.empty());

    // The request reaches the motors without an update and carries its own duration, unlike in the
    // XInput set.
    set.setVibration(1, 0.5f, 0.25f, 100.0f);
    ASSERT_EQ(source.rumbles.size(), 1u);
    EXPECT_EQ(source.rumbles[0].joystick, 1u);
    // Direction (L, R) with magnitude |(L, R)| splits back into the two motors.
    EXPECT_NEAR(source.rumbles[0].strong, 32767, 2);
    // 0.25 of 65535 is 16383.75; the tolerance of 2 allows for rounding on the way through
    // direction and magnitude.
    EXPECT_NEAR(source.rumbles[0].weak, 16383, 2);
    EXPECT_EQ(source.rumbles[0].durationMs, 100u);
    set.setVibration(1, 0.5f, 0.25f, -1.0f);
    EXPECT_EQ(source.rumbles.back().strong, 0);
    EXPECT_EQ(source.rumbles.back().weak, 0);
}
