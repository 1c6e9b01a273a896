// Shadows against an analytic reference: a box on a plane under one light, drawn by the
// game on llvmpipe, with depth shadow maps (compared in the texture lookup) and with colour
// shadow maps (a device that refuses the depth formats, so that the shaders compare in
// code). The ground the frame shows dark must be where tests/data/shadows/shadow_box.py puts
// the box's shadow by casting rays from the camera and towards the light, and the two kinds
// of map must darken the same pixels. The sun draws a planar map (of one split, or of four
// splits in tiles of one map), a spot light one in perspective (a depth or a colour map) and
// a point light a cube map (always of the colour kind); their light falls off over the
// ground, so a third run draws their frame without shadow maps to tell what each pixel
// shows when lit. Their frames are also golden images.

#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/image/PixelFormat.h"
#include "golden/GoldenImage.h"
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

// Runs are named kind-light: the kind "color" takes the colour-map device, "flat" turns the
// shadow maps off.
TEST(ShadowBoxRun, DrawsTheBoxOnItsPlane) {
    if (gameRunName() == nullptr) GTEST_SKIP() << "run by ShadowBoxTest";
    if (std::string(gameRunName()).rfind("color", 0) == 0)
        runGameInProcess([](u32) -> IRenderDevice* { return new ColorShadowMapDevice(); }, "");
    else
        runGameInProcess([](u32) -> IRenderDevice* { return new SdlGLRenderDevice(); }, "");
}

// The game folder with the box's scenes and a start-up script that loads the run's and
// saves frame 5.
class ShadowBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(game.scratch.valid());
        const std::string folder = game.scratch.file("game/");
        for (const char* light : {"sun", "sun4", "point", "spot"})
            ASSERT_EQ(runCommand(Reference + "scene " + folder + "scenes/shadowbox-" + light +
                                 ".y3d " + light)
                          .exitCode,
                      0);
        std::ofstream(folder + "crc_files.xml") << "<files/>\n";
        std::ofstream(folder + "scripts/startup.lua") << R"(local frame = 0
function init(commandLine)
    local kind, light = string.match(getUserProfileAppPath(), "(%a+)%-(%w+)/$")
    local root = loadY3DFile("scenes/shadowbox-" .. light .. ".y3d")
    link(getRootNode(), root)
    setCamera(getChild(root, "camera"))
    if kind == "flat" then
        setShadowQuality(0)
    end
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

    std::string frame(const std::string& run) { return game.scratch.file(run) + "/frame.png"; }
    std::string darkMask(const std::string& run) { return game.scratch.file(run) + "/dark.png"; }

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

TEST_F(ShadowBoxTest, SunDepthAndColourMapsDarkenTheComputedShadow) {
    for (const std::string run : {"depth-sun", "color-sun"}) {
        SCOPED_TRACE(run);
        ASSERT_EQ(game.run(run, "ShadowBoxRun.*"), 0);
        EXPECT_GE(overlap("compare " + frame(run) + " " + darkMask(run)), 0.95);
    }
    EXPECT_GE(overlap("agree " + darkMask("depth-sun") + " " + darkMask("color-sun")), 0.95);
}

// With four splits the sun's map holds four tiles. The far ground lies in splits that the
// box does not reach, and projects past their tiles onto the others: it stays lit, with no
// copy there of the box's shadow or of anything else.
TEST_F(ShadowBoxTest, SunWithFourSplitsDarkensOnlyTheComputedShadow) {
    for (const std::string run : {"depth-sun4", "color-sun4"}) {
        SCOPED_TRACE(run);
        ASSERT_EQ(game.run(run, "ShadowBoxRun.*"), 0);
        EXPECT_GE(overlap("compare " + frame(run) + " " + darkMask(run) + " sun4"), 0.95);
    }
}

TEST_F(ShadowBoxTest, SpotAndPointLightsDarkenTheComputedShadow) {
    for (const std::string light : {"spot", "point"}) {
        SCOPED_TRACE(light);
        const std::string flat = "flat-" + light, run = "depth-" + light;
        ASSERT_EQ(game.run(flat, "ShadowBoxRun.*"), 0);
        ASSERT_EQ(game.run(run, "ShadowBoxRun.*"), 0);
        EXPECT_GE(overlap("compare " + frame(run) + " " + darkMask(run) + " " + light + " " +
                          frame(flat)),
                  0.95);
        const GoldenResult golden = compareWithGolden("shadow-box-" + light, frame(run), {});
        EXPECT_TRUE(golden.matched) << golden.message;
    }
}

// A colour map of a spot light holds depth linear from the light, so that its bias is a
// small distance there too: the shadow reaches the box as the depth map's does.
TEST_F(ShadowBoxTest, SpotColourMapDarkensTheComputedShadowAsTheDepthMapDoes) {
    for (const std::string run : {"flat-spot", "depth-spot", "color-spot"})
        ASSERT_EQ(game.run(run, "ShadowBoxRun.*"), 0) << run;
    for (const std::string run : {"depth-spot", "color-spot"})
        EXPECT_GE(
            overlap("compare " + frame(run) + " " + darkMask(run) + " spot " + frame("flat-spot")),
            0.95)
            << run;
    EXPECT_GE(overlap("agree " + darkMask("depth-spot") + " " + darkMask("color-spot")), 0.95);
}

} // namespace
