/*
 * Checks the layer that joins both controller sets under one index and applies the deadzones.
 * Indices run through the XInput set first and then the DirectInput set; findGameController turns
 * such an index into a set and a device within it. Pads must be in the source before the input is
 * built, and values are read after update. Deadzones are held per controller, with a default for
 * those not set on their own.
 */
#include "base/app/GameControllerInput.h"
#include "base/core/Log.h"
#include "platform/gamepad/FakeJoystickSource.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(GameControllerInputTest, DeadzoneRescalesOutsideTheZone) {
    const struct {
        f32 value, deadzone, expected;
    } cases[] = {{0.05f, 0.1f, 0.0f},   {-0.05f, 0.1f, 0.0f}, {0.55f, 0.1f, 0.5f},
                 {-1.0f, 0.1f, -1.0f},  {1.0f, 0.1f, 1.0f},   {0.1f, 0.1f, 0.0f},
                 {-0.55f, 0.1f, -0.5f}, {1.0f, 1.0f, 0.0f},   {0.99999f, 0.99995f, 0.0f},
                 {0.3f, 0.0f, 0.3f},    {0.0f, 0.0f, 0.0f}};
    // Outside the zone the rest is stretched to the full range: 0.55 in 0.1 gives 0.45 / 0.9 =
    // 0.5, and the sign is kept. A value on the edge gives 0. Zones at or very near 1 give 0 for
    // everything instead of dividing by almost nothing; the plain formula would give 0.8 for
    // 0.99999 in 0.99995.
    for (const auto& c : cases) {
        EXPECT_NEAR(applyGamepadDeadzone(c.value, c.deadzone), c.expected, 1e-6f)
            << c.value << " in " << c.deadzone;
    }
}

TEST(GameControllerInputTest, NoPadsOrDisabledGiveEmptySets) {
    FakeJoystickSource empty;
    GameControllerInput none(empty, true, 0.1f);
    EXPECT_EQ(none.getControllerCount(), 0u);
    none.update(16.0f);
    IGameControllerDevices* set = nullptr;
    u32 device = 0;
    EXPECT_FALSE(none.findGameController(0, set, device));
    EXPECT_EQ(none.getAxis(0, 0), 0.0f);

    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    // The pad is present, but the disabled input does not list it.
    const GameControllerInput disabled(source, false, 0.1f);
    EXPECT_EQ(disabled.getControllerCount(), 0u);
}

TEST(GameControllerInputTest, XInputSetComesFirstAndDirectInputSkipsItsPads) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::makePad("Dual Action", 4, 12, 1));
    source.add(FakeJoystickSource::xboxPad());
    source.pads[0].buttons[1] = true; // DirectInput bit 1
    source.pads[1].buttons[0] = true; // XInput A: bit 1 too
    source.pads[1].hats[0] = HatDown; // bit 18
    source.pads[0].axes[0] = 32767;
    source.pads[1].axes[0] = -32767;
    GameControllerInput input(source, true, 0.0f);
    ASSERT_EQ(input.getControllerCount(), 2u);

    IGameControllerDevices* set = nullptr;
    // Starts at an impossible device number, so the later check for 0 proves that the call wrote
    // it.
    u32 device = 9;
    ASSERT_TRUE(input.findGameController(0, set, device));
    EXPECT_STREQ(set->getName(device), "Xbox 360 Controller");
    // The Dual Action comes first in the source but second here, after the XInput pad. Its device
    // number restarts at 0 within its own set.
    ASSERT_TRUE(input.findGameController(1, set, device));
    EXPECT_EQ(device, 0u);
    EXPECT_STREQ(set->getName(device), "Dual Action");
    EXPECT_FALSE(input.findGameController(2, set, device));

    input.update(16.0f);
    EXPECT_EQ(input.getAxis(0, 0), -1.0f);
    EXPECT_EQ(input.getAxis(1, 0), 1.0f);
    // Buttons are read as 1 or 0 by engine bit. A bit past 31, or a controller past the last,
    // reads 0.
    EXPECT_EQ(input.getButton(0, 1), 1.0f);
    EXPECT_EQ(input.getButton(0, 18), 1.0f);
    EXPECT_EQ(input.getButton(0, 0), 0.0f);
    EXPECT_EQ(input.getButton(1, 1), 1.0f);
    EXPECT_EQ(input.getButton(1, 32), 0.0f);
    EXPECT_EQ(input.getAxis(4, 0), 0.0f);

    // Made just before the reports, so it holds nothing else. The XInput set is written first, as
    // in the index order.
    RecordingLogSink sink;
    input.writeReports();
    EXPECT_EQ(sink.joined(), "    Name: Xbox 360 Controller\n"
                             "      Number of Axes: 5\n"
                             "      Number of Buttons: 14\n"
                             "    Name: Dual Action\n");
}

TEST(GameControllerInputTest, WithoutXboxPadsDirectInputListsThemAll) {
    FakeJoystickSource source;
    FakeJoystickSource::Pad pad = FakeJoystickSource::xboxPad();
    // The DirectInput set leaves out Xbox pads only if the XInput set found one. Here it found
    // none, so both pads are listed and index 1 is device 1 of that set.
    pad.attached = false; // XInput cannot read it at start
    source.add(pad);
    source.add(FakeJoystickSource::makePad("Dual Action", 4, 12, 1));
    const GameControllerInput input(source, true, 0.1f);
    ASSERT_EQ(input.getControllerCount(), 2u);
    IGameControllerDevices* set = nullptr;
    u32 device = 0;
    ASSERT_TRUE(input.findGameController(1, set, device));
    EXPECT_EQ(device, 1u);
}

TEST(GameControllerInputTest, ControllersBeyondTheFourthAreLeftUnread) {
    FakeJoystickSource source;
    for (int i = 0; i < 3; ++i)
        source.add(FakeJoystickSource::xboxPad());
    for (int i = 0; i < 3; ++i)
        source.add(FakeJoystickSource::makePad("Stick", 2, 2, 0));
    for (auto& pad : source.pads)
        pad.axes[0] = 32767;
    GameControllerInput input(source, true, 0.0f);
    EXPECT_EQ(input.getControllerCount(), 6u);
    input.update(16.0f);
    for (u32 c = 0; c < 4; ++c)
        EXPECT_EQ(input.getAxis(c, 0), 1.0f) << c;
    IGameControllerDevices* set = nullptr;
    u32 device = 0;
    // A controller past the fourth is still counted and can be found: index 5 less the three
    // XInput pads is device 2.
    ASSERT_TRUE(input.findGameController(5, set, device));
    EXPECT_EQ(device, 2u);
}

TEST(GameControllerInputTest, DeadzonesPerControllerAndByDefault) {
    FakeJoystickSource source;
    source.add(FakeJoystickSource::xboxPad());
    source.add(FakeJoystickSource::xboxPad());
    for (auto& pad : source.pads)
        pad.axes[0] = 16384;                       // about 0.5
    GameControllerInput input(source, true, 2.0f); // clamped to 1: all zero
    EXPECT_EQ(input.getDeadzone(0), 1.0f);
    input.update(16.0f);
    EXPECT_EQ(input.getAxis(0, 0), 0.0f);

    input.setGamepadDeadzone(1, 0.25f);
    // Held at 0, the lower end of the range, as 2.0 was held at 1 above.
    input.setDefaultGamepadDeadzone(-3.0f);
    EXPECT_EQ(input.getDeadzone(0), 0.0f);
    EXPECT_EQ(input.getDeadzone(1), 0.25f); // set on its own: the default leaves it
    // Neither the unknown controller nor the NaN default disturbs the zones already in place.
    input.setGamepadDeadzone(9, 0.5f);
    input.setDefaultGamepadDeadzone(std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(input.getDeadzone(0), 0.0f);
    input.update(16.0f);
    EXPECT_NEAR(input.getAxis(0, 0), 0.5f, 1e-4f);
    // About 0.5 in a zone of 0.25 leaves 0.25 / 0.75, roughly a third.
    EXPECT_NEAR(input.getAxis(1, 0), (16384 / 32767.0f - 0.25f) / 0.75f, 1e-6f);
}
