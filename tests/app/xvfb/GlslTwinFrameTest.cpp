// The shader path in the running sample game, checked against a translation nobody here
// wrote: a frame drawn by the OpenGL device through our ARB programs equals the same frame
// drawn by a device that runs every program as its GLSL twin (glslang and SPIRV-Cross),
// with the same parameters by name. Each drawing is the game application in a process of
// its own, on a fresh profile so that every program is compiled, saving a fixed view's
// frame through the sample's -screenshot option.

#include "support/GlslTwinRenderDevice.h"
#include "support/InProcessGame.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

GlslTwinReport twinReport;

IRenderDevice* makeArbDevice(u32) {
    return new SdlGLRenderDevice();
}
IRenderDevice* makeTwinDevice(u32) {
    return new GlslTwinRenderDevice(twinReport);
}

// One drawing of the frame, with the ARB programs (run "arb") or their twins ("twin").
TEST(GlslTwinFrameRun, DrawsTheFrameOnce) {
    if (gameRunName() == nullptr) GTEST_SKIP() << "run by GlslTwinFrameTest";
    const bool twin = std::string(gameRunName()) == "twin";
    runGameInProcess(twin ? makeTwinDevice : makeArbDevice,
                     "-view 2 -screenshot frame.png -screenshotFrame 20");
    if (!twin) return;
    for (const std::string& failure : twinReport.failures)
        ADD_FAILURE() << failure;
    EXPECT_GT(twinReport.drawsWithTwins, 0u);
}

TEST(GlslTwinFrameTest, SampleFrameThroughGlslTwinsEqualsTheArbFrame) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    GameFolderCopy game;
    ASSERT_TRUE(game.scratch.valid());
    ASSERT_EQ(game.run("arb", "GlslTwinFrameRun.*"), 0);
    ASSERT_EQ(game.run("twin", "GlslTwinFrameRun.*"), 0);
    const std::string arb = game.scratch.file("arb/frame.png");
    const std::string twin = game.scratch.file("twin/frame.png");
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
