// Starting SDL's video: against an X server that resets whenever its last client leaves (as
// the one of a plain xvfb-run does), against a display nobody serves, and with the driver
// left to the program or chosen by the user.

#include "base/3d/SdlVideo.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable (or removes it, for nullopt) for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) previous = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (previous) {
            setenv(name, previous->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

class SdlVideoStartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(0), 0); }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(SdlVideoStartTest, EveryStartSurvivesAServerThatResetsWhenItsLastClientLeaves) {
    XvfbDisplay resetting(true);
    if (!resetting.running()) GTEST_SKIP() << "Xvfb is not available";
    ScopedVariable display("DISPLAY", resetting.name());
    ScopedVariable driver("SDL_VIDEODRIVER", std::nullopt);
    // Each round leaves the server without clients, so the next start meets a server that has
    // just reset, and SDL's probe would leave it again.
    int failures = 0;
    std::string reasons;
    for (int round = 0; round < 20; ++round) {
        if (!startSdlVideo()) {
            ++failures;
            reasons += std::string(SDL_GetError()) + "\n";
            continue;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    EXPECT_EQ(failures, 0) << reasons;
}

TEST_F(SdlVideoStartTest, AFailedStartSaysWhyInTheLogAndOnStandardError) {
    // A display number that no server serves.
    ScopedVariable display("DISPLAY", ":65000");
    ScopedVariable driver("SDL_VIDEODRIVER", std::nullopt);
    RecordingLogSink log;
    SdlGLRenderDevice device;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(device.init(true));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        "Error: Could not start the video system: " + std::string(SDL_GetError()) + "\n";
    EXPECT_GT(expected.size(), 43u) << "SDL's reason";
    EXPECT_EQ(printed, expected);
    // Only the X11 driver was tried, none of SDL's text-mode fallbacks.
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "x11");
    EXPECT_EQ(log.joined(), expected);
}

TEST_F(SdlVideoStartTest, TheUsersChoiceOfDriverIsKept) {
    ScopedVariable display("DISPLAY", std::nullopt);
    ScopedVariable driver("SDL_VIDEODRIVER", "dummy");
    EXPECT_TRUE(isVideoDisplayAvailable());
    ASSERT_TRUE(startSdlVideo());
    char name[32] = {};
    ASSERT_NE(SDL_VideoDriverName(name, sizeof(name)), nullptr);
    EXPECT_STREQ(name, "dummy");
}

TEST_F(SdlVideoStartTest, WithoutDisplayOrChosenDriverThereIsNothingToOpenAWindowOn) {
    const struct {
        std::optional<std::string> display;
        std::optional<std::string> driver;
        bool available;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {"", "", false},
        {":0", std::nullopt, true},
        {std::nullopt, "x11", true},
    };
    for (const auto& c : cases) {
        ScopedVariable display("DISPLAY", c.display);
        ScopedVariable driver("SDL_VIDEODRIVER", c.driver);
        EXPECT_EQ(isVideoDisplayAvailable(), c.available)
            << c.display.value_or("(unset)") << " " << c.driver.value_or("(unset)");
    }
}

} // namespace
