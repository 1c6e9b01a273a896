// The sample farm drawn by harrowgame on llvmpipe from the sample's fixed views, against
// reference images in tests/golden (regenerated and checked by eye with
// scripts/regenerate-golden.sh): opaque, alpha-tested and blended materials, the sun with a
// spot and two point lights (no shadow maps), refracting water, the three distance fogs
// and the volume fog, then wireframe (F4) and the light symbols of the debug view (F5).

#include "golden/GoldenImage.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/GameWindow.h"
#include "support/WindowCapture.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr unsigned Width = 320;
constexpr unsigned Height = 240;

class SampleSceneGoldenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        copyGameFolder(scratch.file("game"));
    }

    std::string program() const { return scratch.file("game/x86/harrowgame"); }

    // A run on a fresh profile of its own, without the overlays and without the herd, whose
    // walks follow the frame times.
    std::unique_ptr<GameProcess> start(const std::string& name, std::vector<std::string> options) {
        const std::string profile = scratch.file(name);
        fs::create_directories(profile);
        EXPECT_TRUE(writeProfileSettings(scratch.file("game"), profile, Width, Height));
        options.insert(options.begin(), {"-profile", profile, "-hideOverlays", "-noHerd"});
        return std::make_unique<GameProcess>(
            program(), options, profile + "/output.txt",
            std::vector<std::pair<std::string, std::string>>{{"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    // Frame 30 saved by the sample's -screenshot option, against its reference.
    void expectFrame(const std::string& name, std::vector<std::string> options) {
        SCOPED_TRACE(name);
        options.insert(options.end(), {"-screenshot", "frame.png", "-screenshotFrame", "30"});
        auto game = start(name, options);
        ASSERT_EQ(game->wait(), 0) << game->output();
        const std::string log = readTextFile(scratch.file(name + "/log.txt"));
        EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
        const GoldenResult golden =
            compareWithGolden("sample-" + name, scratch.file(name + "/frame.png"), {});
        EXPECT_TRUE(golden.matched) << golden.message;
    }

    ScratchFolder scratch;
};

struct SampleFrame {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const SampleFrame& frame, std::ostream* out) {
    *out << frame.name;
}

// One reference per case, each a test of its own (every run compiles its shaders anew).
class SampleFrameGoldenTest : public SampleSceneGoldenTest,
                              public ::testing::WithParamInterface<SampleFrame> {};

TEST_P(SampleFrameGoldenTest, MatchesItsReference) {
    expectFrame(GetParam().name, GetParam().options);
}

// Every view stands in the terrain's hills under the sky dome, which the fogs cover too.
// 1: the whole farm in the sun; 2: the barn's wood, the windmill, the alpha-tested hedge and
// the blended pane; 3: the silo's custom shader under the point lamp; 4: the paddock's lamp
// over the refracting trough; then the fogs over the whole farm; the farm in its terrain's
// hills from the circling camera (its place follows the frame count), the hills' grass and
// soil layers fading into the terrain's colour map in the distance.
INSTANTIATE_TEST_SUITE_P(
    SampleScene, SampleFrameGoldenTest,
    ::testing::Values(SampleFrame{"view1", {"-view", "1"}}, SampleFrame{"view2", {"-view", "2"}},
                      SampleFrame{"view3", {"-view", "3"}}, SampleFrame{"view4", {"-view", "4"}},
                      SampleFrame{"fog-linear", {"-view", "1", "-fog", "linear"}},
                      SampleFrame{"fog-exp", {"-view", "1", "-fog", "exp"}},
                      SampleFrame{"fog-exp2", {"-view", "1", "-fog", "exp2"}},
                      SampleFrame{"volume-fog", {"-view", "1", "-volumeFog"}},
                      SampleFrame{"terrain", {}}),
    [](const ::testing::TestParamInfo<SampleFrame>& info) {
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

using Colour = std::array<double, 3>;

// The mean colour of a part of a picture, each channel from 0 to 1.
Colour meanColour(const std::string& picture, const std::string& area) {
    const std::string text = runCommand("convert '" + picture + area +
                                        "' -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:")
                                 .text();
    Colour colour{-1.0, -1.0, -1.0};
    std::sscanf(text.c_str(), "%lf %lf %lf", &colour[0], &colour[1], &colour[2]);
    return colour;
}

double squaredDistance(const Colour& a, const Colour& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

// The crop field beside the farm with its framed growth-state map and colour key in the
// upper left corner: sown as the game starts (the first cycle of 20 s lies far beyond the
// 30 frames, whose times are capped), and ripe from the start by -cropState. The plants in
// front take the colour that the key gives their state, nearer to it than to any other.
TEST_F(SampleSceneGoldenTest, CropsTakeTheKeysColourOfTheirGrowthState) {
    const char* const stateNames[] = {"sown", "growing", "ripening", "ripe"};
    const Colour keyColours[] = {{0.2, 0.5, 0.1}, {0.5, 0.7, 0.1}, {0.85, 0.75, 0.2}, {0.9, 0.6, 0.1}};
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::size_t state;
    } cases[] = {{"crops-sown", {"-view", "1", "-showCrops"}, 0},
                 {"crops-ripe", {"-view", "1", "-showCrops", "-cropState", "ripe"}, 3}};
    for (const auto& c : cases) {
        expectFrame(c.name, c.options);
        const Colour shown = meanColour(scratch.file(std::string(c.name) + "/frame.png"), "[48x24+270+214]");
        std::size_t nearest = 0;
        for (std::size_t state = 1; state < 4; ++state) {
            if (squaredDistance(shown, keyColours[state]) < squaredDistance(shown, keyColours[nearest]))
                nearest = state;
        }
        EXPECT_STREQ(stateNames[nearest], stateNames[c.state])
            << c.name << ": " << shown[0] << " " << shown[1] << " " << shown[2];
    }
}

// The debug keys act on a running game: the still view of the silo is captured once it has
// changed after the key and then shows the same pixels twice in a row.
using SampleSceneKeysTest = SampleSceneGoldenTest;

// The game's window, focused once the scenes are in (the keys count from then on).
std::string focusedWindow(const std::string& log) {
    return focusedGameWindow(log, "Sample game: streamed scene");
}

TEST_F(SampleSceneKeysTest, WireframeAndBoundsByTheDebugKeys) {
    auto game = start("keys", {"-view", "3"});
    const std::string window = focusedWindow(scratch.file("keys/log.txt"));
    ASSERT_FALSE(window.empty()) << game->output();
    WindowCapture captures(window, scratch.file(""));
    std::string shown = captures.captureSettled("", "");
    ASSERT_FALSE(shown.empty()) << captures.reason();
    // F4 again goes back to solid fill; the second F5 mode draws the light symbols.
    for (const auto& [key, name] : {std::pair{"F4", "wireframe"}, {"F4 F5 F5", "bounds"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(runCommand(boundedXTool(std::string("xdotool key ") + key)).exitCode, 0);
        shown = captures.captureSettled("", shown);
        ASSERT_FALSE(shown.empty()) << captures.reason();
        const GoldenResult golden = compareWithGolden(std::string("sample-") + name, shown, {});
        EXPECT_TRUE(golden.matched) << golden.message;
    }
    game->signal(SIGTERM);
    game->wait();
}

// The physics yard held still: F5's first mode adds the physics view, the bodies' shapes
// and joints in their colours and the static meshes as red wireframes.
TEST_F(SampleSceneKeysTest, PhysicsLinesOfTheDebugView) {
    auto game = start("physics", {"-view", "5", "-physicsYard", "-pausePhysics"});
    const std::string window = focusedWindow(scratch.file("physics/log.txt"));
    ASSERT_FALSE(window.empty()) << game->output();
    WindowCapture captures(window, scratch.file(""));
    std::string shown = captures.captureSettled("", "");
    ASSERT_FALSE(shown.empty()) << captures.reason();
    ASSERT_EQ(runCommand(boundedXTool("xdotool key F5")).exitCode, 0);
    shown = captures.captureSettled("", shown);
    ASSERT_FALSE(shown.empty()) << captures.reason();
    const GoldenResult golden = compareWithGolden("sample-physics-debug", shown, {});
    EXPECT_TRUE(golden.matched) << golden.message;
    game->signal(SIGTERM);
    game->wait();
}

} // namespace
