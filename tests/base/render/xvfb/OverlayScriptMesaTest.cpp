// The overlay script functions on Mesa, as a game uses them: overlays made by a script and
// drawn with renderOverlay from its draw function, frame after frame, over a window that
// only the engine clears (no camera). Colour, texture coordinates and rotation reach the
// screen; a change after the frame's first draw waits for a later change, and rotations
// and unchanged values never count as changes.

#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/core/ResourceManager.h"
#include "base/core/Streamable.h"
#include "base/image/ImageTestSupport.h"
#include "base/render/Overlay.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/TextureLoader.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ExternalTool.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr u32 Width = 192;
constexpr u32 Height = 108;

struct Rgb {
    int r, g, b;
};

// Lit pixels' bounding box, in pixels from the bottom left.
struct Box {
    u32 left = Width, bottom = Height, right = 0, top = 0;
    u32 width() const { return right >= left ? right - left + 1 : 0; }
    u32 height() const { return top >= bottom ? top - bottom + 1 : 0; }
};

class OverlayScriptMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        openWindow(Width, Height);
        if (windowMissing()) return;
        useDiskFiles();
        ASSERT_TRUE(scratch.valid());
        GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
        ASSERT_TRUE(CgFrontEnd::initializeProcess());
        shadersources::provide();
        for (const char* name : {"overlay.cg", "font.cg"})
            shadersources::files()[std::string("shared/shader/") + name] =
                TempDir::read(std::string(SAMPLE_DIR) + "/shared/shader/" + name);
        ResourceManager::getInstance().addLoader(std::make_unique<TextureLoader>());
        EngineManager& engine = EngineManager::getInstance();
        engine.profilePath = scratch.file("");
        engine.fontPath = SAMPLE_DIR "/shared/font/defaultFont.xml";
        ASSERT_TRUE(engine.initEngine(device.get(), nullptr));
        takeLog(); // the hardware report
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        startScriptSystem(&host);
        registerScriptFunctions(*host);
        setStreamTargets({device.get(), nullptr, host});
        ASSERT_EQ(0, runCommand("/usr/bin/convert -size 16x16 'xc:rgb(200,100,50)' PNG24:" +
                                scratch.file("image.png"))
                         .exitCode);
        image = scratch.file("image.png");
        ASSERT_TRUE(run("overlay = createImageOverlay('" + image + "')"));
        ASSERT_TRUE(run("assert(overlay ~= 0)"));
        ASSERT_EQ(takeLog().find("Error"), std::string::npos);
    }
    void TearDown() override {
        if (host != nullptr) {
            // The script's overlays and their textures go while the device exists.
            delete host;
            setStreamTargets({});
            EngineManager::getInstance().shutdown();
            ShaderBuilder::deleteInstance();
        }
        EngineManager::getInstance().renderDevice = nullptr;
        MesaWindowTest::TearDown();
    }

    bool run(const std::string& code) { return host->runBuffer(code.data(), code.size(), "test", nullptr); }
    std::string takeLog() {
        std::string text = log.joined();
        log.pieces.clear();
        return text;
    }

    // One frame as the main loop draws it: the engine's view (here only the clear), the
    // script's draw with the given body, then the window is read back.
    void frame(const std::string& drawBody) {
        ASSERT_TRUE(run("function draw() " + drawBody + " end"));
        EngineManager::getInstance().getViewportRenderer()->renderFrame(
            Width, Height, static_cast<f32>(Width) / Height);
        ASSERT_TRUE(run("draw()"));
        device->endRenderWindow();
        pixels.assign(window->getReadbackSize(), 0);
        ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    }
    Rgb at(u32 x, u32 y) const {
        const size_t i = (size_t{y} * Width + x) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    Rgb middle() const { return at(Width / 2, Height / 2); }
    Box litBox() const {
        Box box;
        for (u32 y = 0; y < Height; ++y)
            for (u32 x = 0; x < Width; ++x) {
                const Rgb c = at(x, y);
                if (c.r + c.g + c.b == 0) continue;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::min(box.bottom, y);
                box.top = std::max(box.top, y);
            }
        return box;
    }
    static void expectNear(const Rgb& actual, const Rgb& expected) {
        EXPECT_NEAR(actual.r, expected.r, 2);
        EXPECT_NEAR(actual.g, expected.g, 2);
        EXPECT_NEAR(actual.b, expected.b, 2);
    }

    ScratchFolder scratch;
    LuaScriptSystem* host = nullptr;
    std::string image;
    std::vector<u8> pixels;
};

const std::string drawMiddle = "renderOverlay(overlay, 0.25, 0.25, 0.5, 0.5)";

TEST_F(OverlayScriptMesaTest, ColourChangesShowFromTheNextFrameAndOncePerFrame) {
    if (windowMissing()) return;
    frame(drawMiddle);
    expectNear(middle(), {200, 100, 50});
    expectNear(at(2, 2), {0, 0, 0});
    const Box box = litBox();
    EXPECT_EQ(box.width(), Width / 2);
    EXPECT_EQ(box.height(), Height / 2);

    // Colour bytes 255, 127, 0: the image times the vertex colour.
    ASSERT_TRUE(run("setOverlayColor(overlay, 1, 0.5, 0, 1)"));
    frame(drawMiddle);
    expectNear(middle(), {200, 50, 0});
    EXPECT_EQ(takeLog(), "");

    // The frame's first draw writes the new colour; a change after it, drawn again in the
    // same frame, is dropped with a warning and not shown by later frames either until the
    // next change.
    const std::string warning =
        "Warning: ignoring multiple overlay changes within one frame for '" + image + "'\n";
    frame("setOverlayColor(overlay, 0, 0, 1, 1) " + drawMiddle +
          " setOverlayColor(overlay, 1, 1, 1, 1) " + drawMiddle);
    EXPECT_EQ(takeLog(), warning);
    expectNear(middle(), {0, 0, 50});
    frame(drawMiddle);
    expectNear(middle(), {0, 0, 50});
    // The stored values again are no change; a new colour is shown by the next frame.
    frame(drawMiddle + " setOverlayColor(overlay, 1, 1, 1, 1) " + drawMiddle);
    EXPECT_EQ(takeLog(), "");
    expectNear(middle(), {0, 0, 50});
    ASSERT_TRUE(run("setOverlayColor(overlay, 0, 1, 0, 1)"));
    frame(drawMiddle);
    expectNear(middle(), {0, 100, 0});
    EXPECT_EQ(takeLog(), "");
}

TEST_F(OverlayScriptMesaTest, UvChangesCountOnlyWhenTheyDiffer) {
    if (windowMissing()) return;
    const std::string write = "setOverlayColor(overlay, 1, 1, 1, 0.5) " + drawMiddle;
    // After a draw that wrote the vertices, the corners as made are no change.
    frame(write + " setOverlayUVs(overlay, 0, 0, 0, 1, 1, 0, 1, 1) " + drawMiddle);
    EXPECT_EQ(takeLog(), "");
    // Half the image is one: dropped with the warning. (The image is of one colour, so the
    // corners do not show.)
    frame("setOverlayColor(overlay, 1, 1, 1, 1) " + drawMiddle +
          " setOverlayUVs(overlay, 0, 0, 0, 0.5, 0.5, 0, 0.5, 0.5) " + drawMiddle);
    EXPECT_EQ(takeLog(),
              "Warning: ignoring multiple overlay changes within one frame for '" + image + "'\n");
    ASSERT_TRUE(run("setOverlayUVs(overlay, 0, 0, 0, 1, 1, 0, 1, 1)"));
    frame(drawMiddle);
    EXPECT_EQ(takeLog(), "");
    expectNear(middle(), {200, 100, 50});
}

TEST_F(OverlayScriptMesaTest, RotationsTurnAboutThePivotInSquarePixelsWithoutARewrite) {
    if (windowMissing()) return;
    // 0.4 by 0.2 of the window about its centre (0.5, 0.5): a quarter turn swaps the sides
    // measured in pixels, as on a square screen.
    const std::string draw = "renderOverlay(overlay, 0.3, 0.4, 0.4, 0.2)";
    frame(draw);
    const Box flat = litBox();
    EXPECT_NEAR(flat.width(), 0.4 * Width, 1.0);
    EXPECT_NEAR(flat.height(), 0.2 * Height, 1.0);
    // Written by a draw off the window, then turned and drawn again in the same frame: a
    // rotation needs no vertex rewrite, so nothing is dropped.
    frame("setOverlayUVs(overlay, 0, 0, 0, 0.5, 0.5, 0, 0.5, 0.5) "
          "renderOverlay(overlay, 2, 2, 0.4, 0.2) "
          "setOverlayRotation(overlay, math.pi / 2, 0.2, 0.1) " + draw);
    EXPECT_EQ(takeLog(), "");
    const Box turned = litBox();
    EXPECT_NEAR(turned.width(), flat.height(), 1);
    EXPECT_NEAR(turned.height(), flat.width(), 1);
    EXPECT_NEAR((turned.left + turned.right) / 2.0, (flat.left + flat.right) / 2.0, 1.0);
    EXPECT_NEAR((turned.bottom + turned.top) / 2.0, (flat.bottom + flat.top) / 2.0, 1.0);
    expectNear(middle(), {200, 100, 50});
}

TEST_F(OverlayScriptMesaTest, RefusedAndMissingImagesGiveNoOverlay) {
    if (windowMissing()) return;
    ASSERT_TRUE(run("missing = createImageOverlay('" + scratch.file("missing.png") + "')"));
    ASSERT_TRUE(run("number = createImageOverlay(12)"));
    ASSERT_TRUE(run("assert(missing == 0 and number == 0)"));
    const std::string text = takeLog();
    EXPECT_NE(text.find("Error: "), std::string::npos) << text;
    EXPECT_NE(text.find("missing.png"), std::string::npos) << text;
    EXPECT_NE(text.find("Error: createImageOverlay expects an image file name\n"),
              std::string::npos)
        << text;
    frame(drawMiddle);
    expectNear(middle(), {200, 100, 50});
}

} // namespace
