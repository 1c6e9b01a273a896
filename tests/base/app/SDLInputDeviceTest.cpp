// The input device on SDL's dummy video driver: synthetic events from SDL_PushEvent, the
// cursor state that SDL keeps, and the controllers from a fake joystick source.

#include "base/app/SDLInputDevice.h"
#include "base/3d/IRenderWindowEventListener.h"
#include "base/3d/opengl/WindowEventPump.h"
#include "base/app/IGameControllerDevices.h"
#include "base/app/Language.h"
#include "base/app/xvfb/RecordingInputListener.h"
#include "platform/gamepad/FakeJoystickSource.h"
#include "support/RecordingLogSink.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// The expected fractions below rest on this size: column 160 of 640 is 0.25, and row 120 of 480,
// counted from the bottom, is 0.75.
constexpr int Width = 640;
constexpr int Height = 480;

// SDL keeps its queue, cursor and video mode per process, so each test starts SDL and shuts it
// down again. The log sink is a member and records from before SetUp to the end of the test.
class SDLInputDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver during SDL_Init, so the variable has to be set before that
        // call.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(Width, Height, 0, SDL_SWSURFACE), nullptr) << SDL_GetError();
        // Events queued while the window was being set up would otherwise reach the first device a
        // test creates.
        drainEvents();
    }
    void TearDown() override {
        // The forced language outlives the fixture, so tests that change it are followed by a
        // return to English.
        forceLanguage("en");
        SDL_Quit();
    }

    // Pumping first moves what the driver still holds into the queue, and the loop then removes
    // one event at a time. It ends on 0 for an empty queue and also on -1 for an error.
    static void drainEvents() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {
        }
    }
    // SDL's dummy driver moves its own cursor state on a warp and queues the motion.
    static void placeCursor(int x, int y) {
        // The motion queued by the warp has to be drained, or a test that counts mouse events
        // would see one too many.
        SDL_WarpMouse(static_cast<Uint16>(x), static_cast<Uint16>(y));
        drainEvents();
    }
    // SDL copies the event into its queue, so passing the address of the parameter is enough. A
    // failed assertion here leaves just this helper, not the calling test.
    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 0); }
    // The symbol and the character are set separately, since a shifted key keeps its symbol while
    // its character changes.
    static SDL_Event key(Uint8 type, SDLKey sym, Uint16 unicode = 0, SDLMod mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = type;
        event.key.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = sym;
        event.key.keysym.unicode = unicode;
        event.key.keysym.mod = mod;
        return event;
    }
    // The event's own x and y stay 0. A listener that is given another position must therefore
    // have got it from SDL's cursor state.
    static SDL_Event button(Uint8 type, Uint8 number) {
        SDL_Event event{};
        event.type = type;
        event.button.type = type;
        event.button.button = number;
        return event;
    }
    static SDL_Event motion() {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        return event;
    }
    // The state is a mask of SDL_APP bits, and gain applies to all the bits in it, so one event
    // can report the loss of keyboard and mouse focus together.
    static SDL_Event active(Uint8 state, bool gain) {
        SDL_Event event{};
        event.type = SDL_ACTIVEEVENT;
        event.active.state = state;
        event.active.gain = gain ? 1 : 0;
        return event;
    }
    static SDL_Event quit() {
        SDL_Event event{};
        event.type = SDL_QUIT;
        return event;
    }
    // SDL_QUERY reads the switch without changing it: 1 is shown, 0 is hidden.
    static int cursorShown() { return SDL_ShowCursor(SDL_QUERY); }

    RecordingLogSink log;
};

// Joins the calls into one string, so a single comparison checks both which calls came and in what
// order.
class WindowEvents : public IRenderWindowEventListener {
public:
    void onActiveStateChanged(bool active) override { text += active ? "active;" : "inactive;"; }
    void onCloseRequested() override { text += "close;"; }
    std::string text;
};

} // namespace

TEST_F(SDLInputDeviceTest, ReportsItsSwitchesAndControllersOnStartUp) {
    FakeJoystickSource joysticks;
    joysticks.add(FakeJoystickSource::xboxPad());
    // The pad is attached in both cases. Without the controller flag it is neither counted nor
    // listed.
    const struct {
        u32 flags;
        const char* expected;
    } cases[] = {
        {InputKeyboard | InputGameControllers | InputForceFeedback,
         "Input System\n  Keyboard enabled\n  Mouse disabled\n  Gamepad/Joystick enabled\n"
         "  Force Feedback enabled\n    Name: Xbox 360 Controller\n      Number of Axes: 5\n"
         "      Number of Buttons: 14\n"},
        {InputMouse,
         "Input System\n  Keyboard disabled\n  Mouse enabled\n  Gamepad/Joystick disabled\n"
         "  Force Feedback disabled\n"},
    };
    for (const auto& c : cases) {
        // The start-up report is written by the constructor, so the pieces of the previous case
        // are cleared before the device is made.
        log.pieces.clear();
        const SDLInputDevice device(c.flags, 0.1f, &joysticks);
        EXPECT_EQ(log.joined(), c.expected) << c.flags;
        EXPECT_EQ(device.getControllerCount(), (c.flags & InputGameControllers) ? 1u : 0u);
    }
}

TEST_F(SDLInputDeviceTest, KeysReachTheListenersInOrderUntilOneConsumesThem) {
    // The reported key comes from the symbol and not from the character: the shifted a arrives as
    // 97 with the character 'A'. The world key and symbol 37 are dropped although they carry a
    // character.
    const struct {
        const char* what;
        u32 flags;
        bool firstConsumes;
        SDL_Event event;
        i32 expectedKey; // 0: no listener sees the key
        size_t secondSees;
    } cases[] = {
        {"shifted a", InputKeyboard, false, key(SDL_KEYDOWN, SDLK_a, 'A', KMOD_LSHIFT), 97, 1},
        {"consumed", InputKeyboard, true, key(SDL_KEYDOWN, SDLK_a, 'a'), 97, 0},
        {"release", InputKeyboard, false, key(SDL_KEYUP, SDLK_F4, 0, KMOD_LALT), 285, 1},
        {"world key", InputKeyboard, false, key(SDL_KEYDOWN, SDLK_WORLD_0, 0xE0), 0, 0},
        {"unmapped", InputKeyboard, false, key(SDL_KEYDOWN, static_cast<SDLKey>(37), '%'), 0, 0},
        {"keyboard off", InputMouse, false, key(SDL_KEYDOWN, SDLK_a, 'a'), 0, 0},
    };
    for (const auto& c : cases) {
        SDLInputDevice device(c.flags, 0.1f);
        // The first listener's answer decides whether the second is asked. When it consumes the
        // key, it has one entry itself and the second has none.
        RecordingInputListener first(c.firstConsumes), second;
        device.addEventListener(&first);
        device.addEventListener(&second);
        push(c.event);
        device.processEvents(16.0f);
        if (c.expectedKey == 0) {
            EXPECT_TRUE(first.keys.empty()) << c.what;
            EXPECT_TRUE(second.keys.empty()) << c.what;
            // Nothing was recorded, so reading keys[0] below would be out of range.
            continue;
        }
        ASSERT_EQ(first.keys.size(), 1u) << c.what;
        EXPECT_EQ(first.keys[0].key, c.expectedKey) << c.what;
        EXPECT_EQ(first.keys[0].unicode, c.event.key.keysym.unicode) << c.what;
        EXPECT_EQ(first.keys[0].modifiers, c.event.key.keysym.mod) << c.what;
        EXPECT_EQ(first.keys[0].isDown, c.event.type == SDL_KEYDOWN) << c.what;
        EXPECT_EQ(second.keys.size(), c.secondSees) << c.what;
    }
}

TEST_F(SDLInputDeviceTest, MouseEventsCarryTheCursorOfSDLsStateToEveryListener) {
    // Five mouse events are pushed per case and four are expected at most, because the press of
    // button 8 is dropped.
    const struct {
        const char* what;
        u32 flags;
        bool focused;
        size_t expected;
    } cases[] = {{"mouse on", InputMouse, true, 4},
                 {"mouse off", InputKeyboard, true, 0},
                 {"window without focus", InputMouse, false, 0}};
    for (const auto& c : cases) {
        SDLInputDevice device(c.flags, 0.1f);
        RecordingInputListener first, second;
        device.addEventListener(&first);
        device.addEventListener(&second);
        placeCursor(160, 120);
        // The focus loss is queued ahead of the mouse events and handled in the same processEvents
        // call, so it already has to count for the events behind it.
        if (!c.focused) push(active(SDL_APPINPUTFOCUS, false));
        push(motion());
        push(button(SDL_MOUSEBUTTONDOWN, 1));
        push(button(SDL_MOUSEBUTTONUP, 1));
        push(button(SDL_MOUSEBUTTONDOWN, 8)); // beyond SDL's seven buttons
        push(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN));
        device.processEvents(16.0f);
        ASSERT_EQ(first.mice.size(), c.expected) << c.what;
        ASSERT_EQ(second.mice.size(), c.expected) << c.what;
        if (c.expected == 0) continue;
        // Motion is neither down nor up and has button 0. A wheel step down arrives as a press of
        // button 5.
        const struct {
            bool isDown, isUp;
            i32 button;
        } expected[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, false, 5}};
        // Unlike a key, a mouse event goes to both listeners, so checking the second one covers
        // the passing on. The fractions 0.25 and 0.75 are exact in binary, which allows a plain
        // comparison.
        for (size_t i = 0; i < c.expected; ++i) {
            const RecordingInputListener::Mouse& seen = second.mice[i];
            EXPECT_EQ(seen.x, 0.25f);
            EXPECT_EQ(seen.y, 0.75f);
            EXPECT_EQ(seen.isDown, expected[i].isDown) << i;
            EXPECT_EQ(seen.isUp, expected[i].isUp) << i;
            EXPECT_EQ(seen.button, expected[i].button) << i;
        }
    }
}

TEST_F(SDLInputDeviceTest, FocusChangesShowTheCursorOutsideAndRestoreTheGamesChoice) {
    const struct {
        const char* what;
        u32 flags;
        bool showCursor;
        // These hold what cursorShown() returns, so 1 means shown, in hiddenAtStart too: the 0 in
        // the first row is the cursor hidden by the game.
        int hiddenAtStart, afterLoss, afterMouseOnly, afterGain;
    } cases[] = {
        {"hidden by the game", InputMouse, false, 0, 1, 1, 0},
        {"shown by the game", InputMouse, true, 1, 1, 1, 1},
        {"mouse off never touches it", InputKeyboard, false, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // The cursor switch belongs to SDL and not to the device, so the state left by the
        // previous case is reset before the next device is made.
        SDL_ShowCursor(SDL_ENABLE);
        SDLInputDevice device(c.flags, 0.1f);
        device.setShowMouseCursor(c.showCursor);
        EXPECT_EQ(cursorShown(), c.hiddenAtStart) << c.what;

        push(active(SDL_APPINPUTFOCUS | SDL_APPMOUSEFOCUS, false));
        device.processEvents(16.0f);
        EXPECT_FALSE(device.hasInputFocus()) << c.what;
        EXPECT_EQ(cursorShown(), c.afterLoss) << c.what;

        push(active(SDL_APPMOUSEFOCUS, true)); // the pointer alone does not give the focus
        device.processEvents(16.0f);
        EXPECT_FALSE(device.hasInputFocus()) << c.what;
        EXPECT_EQ(cursorShown(), c.afterMouseOnly) << c.what;

        // With the input focus back, the game's own choice applies again: the cursor goes back to
        // 0 in the first case and stays at 1 in the second.
        push(active(SDL_APPINPUTFOCUS, true));
        device.processEvents(16.0f);
        EXPECT_TRUE(device.hasInputFocus()) << c.what;
        EXPECT_EQ(cursorShown(), c.afterGain) << c.what;
        // The device leaves focus events in the queue for the window, and no window pump runs
        // here. Without draining, the next case would start with this one's events.
        drainEvents();
    }
}

TEST_F(SDLInputDeviceTest, DeviceAndWindowPumpLeaveEachOthersEventsAlone) {
    SDLInputDevice device(InputKeyboard | InputMouse, 0.1f);
    RecordingInputListener input;
    device.addEventListener(&input);
    WindowEvents window;
    const std::vector<IRenderWindowEventListener*> windowListeners{&window};

    // The frame's order: the input device first, the window after it.
    push(active(SDL_APPINPUTFOCUS, false));
    push(key(SDL_KEYDOWN, SDLK_a, 'a'));
    push(quit());
    push(active(SDL_APPINPUTFOCUS, true));
    push(key(SDL_KEYUP, SDLK_a, 'a'));
    // The device takes the two keys and leaves the focus and quit events, which the window then
    // receives in their original order. The press of a, queued between loss and gain of the focus,
    // still arrives.
    device.processEvents(16.0f);
    processWindowEvents(windowListeners);
    EXPECT_EQ(window.text, "inactive;close;active;");
    ASSERT_EQ(input.keys.size(), 2u);
    EXPECT_TRUE(input.keys[0].isDown);
    EXPECT_FALSE(input.keys[1].isDown);
    // Peeking leaves the queue as it is. A result of 0 shows that the two pumps together have
    // taken everything.
    SDL_Event left;
    EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_ALLEVENTS), 0);

    // The other way round the window takes only its own events.
    window.text.clear();
    push(key(SDL_KEYDOWN, SDLK_b, 'b'));
    push(active(SDL_APPINPUTFOCUS, false));
    processWindowEvents(windowListeners);
    EXPECT_EQ(window.text, "inactive;");
    device.processEvents(16.0f);
    ASSERT_EQ(input.keys.size(), 3u);
    EXPECT_EQ(input.keys[2].key, SDLK_b);
    // The window pump ran first and removed the focus loss from the queue, so the device never saw
    // it and still reports the focus. This is why the device has to go before the window in a
    // frame.
    EXPECT_TRUE(device.hasInputFocus());
}

TEST_F(SDLInputDeviceTest, CursorPositionsAndWarpsAgainstSDLsCursorState) {
    SDLInputDevice device(InputMouse, 0.1f);
    // Positions are read with y pointing up: row 0 is 1.0, and the last row, 479, is 1 - 479/480
    // and so just above 0.
    const struct {
        int px, py;
        f32 x, y;
    } positions[] = {{0, 0, 0.0f, 1.0f},
                     {320, 240, 0.5f, 0.5f},
                     {639, 479, 639.0f / 640.0f, 1.0f - 479.0f / 480.0f}};
    for (const auto& p : positions) {
        placeCursor(p.px, p.py);
        f32 x = -1.0f, y = -1.0f;
        device.getMousePosition(x, y);
        EXPECT_EQ(x, p.x) << p.px;
        EXPECT_EQ(y, p.y) << p.py;
    }

    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // SDL keeps its cursor inside the window; coordinates far outside must not wrap around
    // 16 bits into the middle of it.
    const struct {
        // For a warp y counts from the top, unlike the positions read above: 0.25 * 480 is row
        // 120. 103.0 * 640 is 65920, which cut to 16 bits would be column 384, but the cursor has
        // to stop at 639. Negative values and NaN end at 0.
        f32 x, y;
        int px, py;
    } warps[] = {{0.5f, 0.25f, 320, 120},
                 {0.0f, 1.0f, 0, 479},
                 {103.0f, 0.5f, 639, 240},
                 {-0.5f, nan, 0, 0},
                 {0.999f, 0.001f, 639, 0}};
    for (const auto& w : warps) {
        // No row expects the cursor at (1, 1), so a warp that did nothing would be noticed.
        placeCursor(1, 1);
        device.wrapMousePosition(w.x, w.y);
        int px = -1, py = -1;
        SDL_GetMouseState(&px, &py);
        EXPECT_EQ(px, w.px) << w.x;
        EXPECT_EQ(py, w.py) << w.y;
    }

    // Two devices that must not move the cursor: one without the mouse flag and, further down, one
    // that has lost the focus. Either warp would have put it at (320, 240).
    SDLInputDevice keyboardOnly(InputKeyboard, 0.1f);
    placeCursor(1, 1);
    keyboardOnly.wrapMousePosition(0.5f, 0.5f);
    push(active(SDL_APPINPUTFOCUS, false));
    device.processEvents(16.0f);
    device.wrapMousePosition(0.5f, 0.5f);
    int px = -1, py = -1;
    SDL_GetMouseState(&px, &py);
    EXPECT_EQ(px, 1);
    EXPECT_EQ(py, 1);
}

TEST_F(SDLInputDeviceTest, KeyRepeatFollowsTheSwitch) {
    SDLInputDevice device(InputKeyboard, 0.1f);
    // Switching off sets the delay to 0, which is how SDL disables repeat, and keeps the interval
    // at 30. The third row checks that the delay of 500 comes back.
    const struct {
        bool on;
        int delay, interval;
    } cases[] = {{true, 500, 30}, {false, 0, 30}, {true, 500, 30}};
    for (const auto& c : cases) {
        device.enableKeyRepeat(c.on);
        int delay = -1, interval = -1;
        SDL_GetKeyRepeat(&delay, &interval);
        EXPECT_EQ(delay, c.delay) << c.on;
        EXPECT_EQ(interval, c.interval) << c.on;
    }
}

TEST_F(SDLInputDeviceTest, NamesFollowTheLocalesLayoutWithoutAnXDisplay) {
    // Key codes stand for places on a US keyboard and the locale decides what is printed there:
    // 121 is y, but "z" on a German layout. Named keys such as 8 and 261 follow the game language
    // instead, with English names for "fr". A code without a name gives an empty string. The
    // German word is split because its c would otherwise be read as part of the hex escape.
    const struct {
        const char* locale;
        const char* language;
        i32 key;
        const char* name;
    } cases[] = {
        {"de_DE.UTF-8", "en", 121, "z"},
        {"de_DE.UTF-8", "en", 39, "\xC3\xA4"},
        {"de_AT", "en", 122, "y"},
        {"de_CH.UTF-8", "en", 92, "$"},
        {"de_CH.UTF-8", "en", 121, "z"},
        {"fr_FR.UTF-8", "en", 113, "a"},
        {"fr_BE", "en", 109, ","},
        {"fr_CA.UTF-8", "en", 113, "q"},
        {"en_US.UTF-8", "en", 121, "y"},
        {"C", "de", 8,
         "R\xC3\xBC"
         "cktaste"},
        {"C", "de", 261, "NumPad 5"},
        {"C", "en", 261, "Numpad 5"},
        {"C", "fr", 8, "Backspace"},
        {"C", "en", 400, ""},
    };
    for (const auto& c : cases) {
        // LC_ALL takes precedence over the other locale variables. Both it and the language are
        // set before the device is constructed.
        setenv("LC_ALL", c.locale, 1);
        ASSERT_TRUE(forceLanguage(c.language));
        const SDLInputDevice device(InputKeyboard, 0.1f);
        EXPECT_STREQ(device.getKeyName(c.key), c.name) << c.locale << " " << c.key;
    }
    // The environment is shared by the whole process, so the last locale must not reach later
    // tests.
    unsetenv("LC_ALL");

    const SDLInputDevice device(InputMouse, 0.1f);
    // The list is indexed by button number. 0 and 8 lie outside the range and have no name, and
    // buttons 6 and 7 are called "4" and "5" because the wheel takes up 4 and 5.
    const char* const buttons[] = {"",           "Left", "Middle", "Right", "Wheel Up",
                                   "Wheel Down", "4",    "5",      ""};
    for (i32 button = 0; button <= 8; ++button)
        EXPECT_STREQ(device.getMouseButtonName(button), buttons[button]) << button;
}

TEST_F(SDLInputDeviceTest, ControllersArePolledEachFrameAndReadZeroWithoutFocus) {
    FakeJoystickSource joysticks;
    joysticks.add(FakeJoystickSource::xboxPad());
    joysticks.pads[0].axes[0] = 18022;   // 0.55 before the dead zone
    joysticks.pads[0].buttons[0] = true; // A: bit 1
    SDLInputDevice device(InputGameControllers, 0.1f, &joysticks);
    ASSERT_EQ(device.getControllerCount(), 1u);
    IGameControllerDevices* set = nullptr;
    // Starts at a value that no single controller can have, so the check below shows that the
    // lookup wrote it.
    u32 index = 9;
    ASSERT_TRUE(device.findGameController(0, set, index));
    EXPECT_EQ(index, 0u);
    // The stick is already deflected but reads 0, because controllers are polled in processEvents
    // and that has not run yet.
    EXPECT_EQ(device.getAxis(0, 0), 0.0f);

    device.processEvents(16.0f);
    // The range beyond the dead zone is stretched back to full scale: 18022 / 32767 is 0.55, and
    // (0.55 - 0.1) / (1 - 0.1) is 0.5.
    EXPECT_NEAR(device.getAxis(0, 0), 0.5f, 1e-4f);
    EXPECT_EQ(device.getButton(0, 1), 1.0f);
    EXPECT_EQ(device.getButton(0, 0), 0.0f);

    // The dead zone now equals the deflection, so the axis drops to 0. Had the new default of 0.0
    // applied to this controller, it would read 0.55.
    device.setGamepadDeadzone(0, 0.55f);
    device.setDefaultGamepadDeadzone(0.0f); // not for a controller with its own
    device.processEvents(16.0f);
    EXPECT_NEAR(device.getAxis(0, 0), 0.0f, 1e-4f);

    push(active(SDL_APPINPUTFOCUS, false));
    // With no dead zone left, a reading of 0 can come just from the missing focus. Once the focus
    // is back, the same stick reads its full 0.55.
    device.setGamepadDeadzone(0, 0.0f);
    device.processEvents(16.0f);
    EXPECT_EQ(device.getAxis(0, 0), 0.0f);
    EXPECT_EQ(device.getButton(0, 1), 0.0f);
    push(active(SDL_APPINPUTFOCUS, true));
    device.processEvents(16.0f);
    EXPECT_NEAR(device.getAxis(0, 0), 0.55f, 1e-4f);
}
