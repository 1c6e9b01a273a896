// Shadows against an analytic reference: a box on a plane under the sun, drawn by the game
// on llvmpipe, once with depth shadow maps (compared in the texture lookup) and once with
// colour shadow maps (a device that refuses the depth formats, so that the shaders compare
// in code). The ground the frame shows dark must be where tests/data/shadows/shadow_box.py
// puts the box's shadow by casting rays from the camera and towards the sun, and the two
// kinds of map must darken the same pixels.

#include "base/3d/PixelFormat.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/InProcessGame.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

const std::string Reference = "/usr/bin/python3 " TEST_DATA_DIR "/shadows/shadow_box.py ";

// Every format but the depth ones, so that shadow maps take a colour format.
class ColorShadowMapDevice : public SdlGLRenderDevice {
public:
    bool isFormatSupported(PixelFormat colorFormat, bool withDepth,
                           DepthFormat depthFormat) override {
        if ((PixelFormatUtil::getDescription(colorFormat).flags & PFF_DEPTH) != 0) return false;
        return SdlGLRenderDevice::isFormatSupported(colorFormat, withDepth, depthFormat);
    }
};

TEST(ShadowBoxRun, DrawsTheBoxOnItsPlane) {
    if (gameRunName() == nullptr) GTEST_SKIP() << "run by ShadowBoxTest";
    if (std::string(gameRunName()) == "color")
        runGameInProcess([](u32) -> IRenderDevice* { return new ColorShadowMapDevice(); }, "");
    else
        runGameInProcess([](u32) -> IRenderDevice* { return new SdlGLRenderDevice(); }, "");
}

// The game folder with the box's scene and a start-up script that saves frame 5.
class ShadowBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(game.scratch.valid());
        const std::string folder = game.scratch.file("game/");
        ASSERT_EQ(runCommand(Reference + "scene " + folder + "scenes/shadowbox.y3d").exitCode, 0);
        std::ofstream(folder + "crc_files.xml") << "<files/>\n";
        std::ofstream(folder + "scripts/startup.lua") << R"(local frame = 0
function init(commandLine)
    local root = loadY3DFile("scenes/shadowbox.y3d")
    link(getRootNode(), root)
    setCamera(getChild(root, "camera"))
end
function update(dt)
    frame = frame + 1
end
function draw()
    if frame == 5 then
        saveScreenshot(getUserProfileAppPath() .. "frame.png")
        requestExit()
    end
end
)";
    }

    // The overlap that the reference prints for the command.
    static double overlap(const std::string& command) {
        const CommandResult result = runCommand(Reference + command + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << result.text();
        const std::string text = result.text();
        const size_t at = text.find("overlap ");
        return at == std::string::npos ? 0.0 : std::stod(text.substr(at + 8));
    }

    GameFolderCopy game;
};

TEST_F(ShadowBoxTest, DepthAndColourMapsDarkenTheComputedShadow) {
    for (const std::string name : {"depth", "color"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(game.run(name, "ShadowBoxRun.*"), 0);
        const std::string folder = game.scratch.file(name) + "/";
        EXPECT_GE(overlap("compare " + folder + "frame.png " + folder + "dark.png"), 0.95);
    }
    EXPECT_GE(overlap("agree " + game.scratch.file("depth/dark.png") + " " +
                      game.scratch.file("color/dark.png")),
              0.95);
}

} // namespace
