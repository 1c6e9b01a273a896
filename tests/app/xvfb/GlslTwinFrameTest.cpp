// The shader path in the running sample game, checked against a translation nobody here
// wrote: a frame drawn by the OpenGL device through our ARB programs equals the same frame
// drawn by a device that runs every program as its GLSL twin (glslang and SPIRV-Cross),
// with the same parameters by name. Each drawing is the game application in a process of
// its own, on a fresh profile so that every program is compiled, saving a fixed view's
// frame through the sample's -screenshot option.

#include "base/app/ApplicationSettings.h"
#include "base/app/DeviceFactory.h"
#include "base/app/EngineApplication.h"
#include "base/app/MessageBoxes.h"
#include "base/core/DomXMLFile.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/io/Platform.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/GlslTwinRenderDevice.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* FrameOptions = "-view 2 -screenshot frame.png -screenshotFrame 20";

GlslTwinReport twinReport;

IRenderDevice* makeArbDevice(u32) {
    return new SdlGLRenderDevice();
}
IRenderDevice* makeTwinDevice(u32) {
    return new GlslTwinRenderDevice(twinReport);
}

// The game application as harrowgame's main runs it, from the game folder this program
// was started in (the program finds its folders as harrowgame does), with the device of
// maker, in the profile folder named.
void runGame(const std::string& folder, const std::string& name, RenderDeviceMaker maker) {
    std::string game;
    ASSERT_TRUE(getApplicationBasePath(game));
    const std::string profile = folder + name + "/";
    const std::string program = game + "x86/harrowgame";
    setMessageBoxesAllowed(false);
    setMyGamesPathOverride(folder);
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(game));
    ResourceManager::getInstance().setBasePath(game);
    addOwnedFolder(game);
    addOwnedFolder(profile);
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    setRenderDeviceMaker(maker);
    DomXMLFile config("ConfigFile", (profile + "game.xml").c_str(), true, true);
    ApplicationSettings settings;
    settings.config = &config;
    settings.applicationName = name.c_str();
    settings.basePath = game.c_str();
    settings.profilePath = profile.c_str();
    settings.exePath = program.c_str();
    settings.arguments = FrameOptions;
    settings.enableFramerateLimiter = false;
    EngineApplication application(settings);
    application.run();
}

// One drawing of the frame, run by GlslTwinFrameTest in a copy of this program placed in a
// scratch game folder (the engine is process-wide, and the game finds its folder by its
// program's place); skipped when run otherwise.
TEST(GlslTwinFrameRun, DrawsTheFrameOnce) {
    const char* const mode = std::getenv("BK_TWIN_RUN");
    const char* const folder = std::getenv("BK_TWIN_FOLDER");
    if (mode == nullptr || folder == nullptr) GTEST_SKIP() << "run by GlslTwinFrameTest";
    const bool twin = std::string(mode) == "twin";
    runGame(folder, mode, twin ? makeTwinDevice : makeArbDevice);
    if (!twin) return;
    for (const std::string& failure : twinReport.failures)
        ADD_FAILURE() << failure;
    EXPECT_GT(twinReport.drawsWithTwins, 0u);
}

class GlslTwinFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        fs::create_directories(scratch.file("game/x86"));
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program());
    }

    std::string program() const { return scratch.file("game/x86/test_app_xvfb"); }

    // Draws the frame with the device of mode on a fresh profile; the path of its frame.
    std::string drawFrame(const std::string& mode) {
        const std::string profile = scratch.file(mode) + "/";
        fs::create_directories(profile);
        EXPECT_TRUE(writeProfileSettings(scratch.file("game"), profile, 320, 240));
        GameProcess run(program(), {"--gtest_filter=GlslTwinFrameRun.*"}, profile + "output.txt",
                        {{"BK_TWIN_RUN", mode},
                         {"BK_TWIN_FOLDER", scratch.file("")},
                         {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(run.wait(), 0) << run.output() << readTextFile(profile + "log.txt");
        return profile + "frame.png";
    }

    ScratchFolder scratch;
};

TEST_F(GlslTwinFrameTest, SampleFrameThroughGlslTwinsEqualsTheArbFrame) {
    const std::string arb = drawFrame("arb");
    const std::string twin = drawFrame("twin");
    ASSERT_TRUE(fs::exists(arb) && fs::exists(twin));
    // Channels within 2 % of each other; a few edge pixels may round apart.
    const CommandResult result =
        runCommand("compare -metric AE -fuzz 2% " + arb + " " + twin + " null: 2>&1");
    EXPECT_LE(std::atol(result.text().c_str()), 320 * 240 / 500)
        << result.text() << " pixels differ";
    // The frame is not empty: far from the clear colour in many pixels.
    const CommandResult mean = runCommand("convert " + arb + " -format '%[fx:mean]' info:");
    EXPECT_GT(std::atof(mean.text().c_str()), 0.02) << mean.text();
}

} // namespace
