// The game application in this process as a dedicated server: its key and mouse routing
// between the console and the script, the developer keys, Alt+F4 and the camera cycling.

#include "base/app/ApplicationSettings.h"
#include "base/app/EngineApplication.h"
#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/RenderState.h"
#include "base/scene/Camera.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/ScriptEvents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// init's text result is freed by the application (the leak check sees it otherwise).
constexpr const char* Script = "local events = {}\n"
                               "function init() return 'ready' end\n"
                               "function update(dt) end\n"
                               "function draw() end\n"
                               "function keyEvent(unicode, key, modifiers, isDown)\n"
                               "  events[#events + 1] = key .. (isDown and 'd' or 'u')\n"
                               "end\n"
                               "function mouseEvent(x, y, isDown, isUp, button)\n"
                               "  events[#events + 1] = 'm' .. button\n"
                               "end\n"
                               "function takeEvents()\n"
                               "  local text = table.concat(events, ',')\n"
                               "  events = {}\n"
                               "  return text\n"
                               "end\n";

constexpr i32 BackQuote = 96;
constexpr i32 LetterA = 97;
constexpr i32 F3 = 284;
constexpr i32 F4 = 285;
constexpr i32 F5 = 286;
constexpr i32 F7 = 288;
constexpr i32 F9 = 290;
constexpr i32 LeftAlt = 0x100;
constexpr i32 LeftShift = 0x1;

// One engine for the whole program: the engine manager is process-wide.
class GameFixture {
public:
    static GameFixture& get() {
        static GameFixture fixture;
        return fixture;
    }
    EngineApplication& app() { return *application; }

private:
    GameFixture() {
        const std::string base = folder.file("");
        fs::create_directories(base + "/scripts");
        std::ofstream(base + "/scripts/startup.lua") << Script;
        std::ofstream(base + "/crc_files.xml") << "<files/>\n";
        fs::copy(fs::path(SAMPLE_DIR) / "shared", base + "/shared", fs::copy_options::recursive);
        fs::create_directories(base + "/profile");
        setMessageBoxesAllowed(false);
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(base + "/"));
        ResourceManager::getInstance().setBasePath(base + "/");
        config = std::make_unique<DomXMLFile>("ConfigFile", "game.xml", "game");
        config->parseText("<game><development><controls>true</controls></development></game>",
                          "game.xml", true, false);
        basePath = base + "/";
        profilePath = base + "/profile/";
        ApplicationSettings settings;
        settings.config = config.get();
        settings.basePath = basePath.c_str();
        settings.profilePath = profilePath.c_str();
        settings.isServer = true;
        application = std::make_unique<EngineApplication>(settings);
    }

    ScratchFolder folder;
    std::string basePath;
    std::string profilePath;
    std::unique_ptr<DomXMLFile> config;
    std::unique_ptr<EngineApplication> application;
};

} // namespace

TEST(MainLoopKeysTest, ConsoleWithItsInputLineKeepsKeysFromTheScript) {
    EngineApplication& app = GameFixture::get().app();
    ASSERT_TRUE(app.isScriptInitialized());
    Console& console = app.getConsole();
    takeEvents();

    app.keyEvent('`', BackQuote, 0, true); // opens the console, output only
    app.keyEvent('a', LetterA, 0, true);
    app.keyEvent('a', LetterA, 0, false);
    EXPECT_TRUE(console.open);
    EXPECT_FALSE(console.inputMode);
    EXPECT_EQ("96d,97d,97u", takeEvents()); // the developer key reaches the script too

    app.keyEvent('`', BackQuote, 0, true); // shows the input line
    ASSERT_TRUE(console.inputMode);
    takeEvents();
    app.keyEvent('a', LetterA, 0, true);
    app.keyEvent('a', LetterA, 0, false);
    app.mouseEvent(0.5f, 0.5f, true, false, 1);
    EXPECT_EQ("m1", takeEvents()); // mouse events always reach the script

    app.keyEvent('`', BackQuote, 0, true); // closes
    EXPECT_FALSE(console.open);
    app.keyEvent('a', LetterA, 0, true);
    EXPECT_EQ("96d,97d", takeEvents()); // the closing key is seen once the console is shut
}

TEST(MainLoopKeysTest, F3SwitchesTheLimiterAndFramesRun) {
    EngineApplication& app = GameFixture::get().app();
    EngineManager& engine = EngineManager::getInstance();
    const bool before = engine.frameLimiterEnabled;
    app.keyEvent(0, F3, 0, true);
    EXPECT_NE(before, engine.frameLimiterEnabled);
    app.keyEvent(0, F3, 0, false); // releases do nothing
    EXPECT_NE(before, engine.frameLimiterEnabled);
    app.keyEvent(0, F3, 0, true);
    EXPECT_EQ(before, engine.frameLimiterEnabled);
    engine.setFramerateLimiter(false, 60.0f);
    for (int i = 0; i < 3; ++i)
        app.runFrame();
    EXPECT_FALSE(engine.isQuitRequested());
}

TEST(MainLoopKeysTest, F7CyclesTheCamerasOfTheScene) {
    EngineApplication& app = GameFixture::get().app();
    ViewportRenderer* renderer = EngineManager::getInstance().getViewportRenderer();
    ASSERT_NE(nullptr, renderer);
    Camera* first = renderer->getViewport(0)->camera;
    ASSERT_NE(nullptr, first);
    app.keyEvent(0, F7, 0, true); // the only camera stays
    EXPECT_EQ(first, renderer->getViewport(0)->camera);

    RawTransformGroup* root = renderer->getRootNode(0);
    auto* group = new TransformGroup("group");
    root->addChild(group, static_cast<u32>(-1));
    auto* second = new Camera("second", 60.0f, 1.0f, 100.0f);
    group->addChild(second, static_cast<u32>(-1));
    std::vector<Node*> cameras;
    collectNodesByClassMask(root, EntityClassCamera, cameras);
    ASSERT_EQ(2u, cameras.size());
    EXPECT_EQ(first, cameras[0]); // pre-order: the default camera was added first

    app.keyEvent(0, F7, 0, true);
    EXPECT_EQ(second, renderer->getViewport(0)->camera);
    app.keyEvent(0, F7, 0, true); // wraps around
    EXPECT_EQ(first, renderer->getViewport(0)->camera);
}

TEST(MainLoopKeysTest, F5CyclesTheDebugViewsAndF4TheWireframe) {
    EngineApplication& app = GameFixture::get().app();
    RenderState* const state = EngineManager::getInstance().getRenderState();
    ASSERT_NE(nullptr, state);
    ASSERT_EQ(0u, app.getDebugViewMode());
    const struct {
        u32 mode;
        bool showBounds;
        u32 mask;
    } steps[] = {{1, true, 0x40}, {2, true, 2}, {0, false, 0}, {1, true, 0x40}, {2, true, 2}};
    for (const auto& step : steps) {
        app.keyEvent(0, F5, 0, true);
        app.keyEvent(0, F5, 0, false); // releases do nothing
        EXPECT_EQ(step.mode, app.getDebugViewMode());
        EXPECT_EQ(step.showBounds, state->showBounds) << step.mode;
        EXPECT_EQ(step.mask, state->debugDraw.categoryMask) << step.mode;
        app.runFrame(); // the frame draws the debug views without trouble
        // Mode 1 shows the physics lines too.
        EXPECT_EQ(EngineManager::getInstance().getPhysicsContext()->isVisualizationOn(),
                  step.mode == 1);
    }
    // Mode 2 admits the light symbols and script primitives, not the destruction shapes.
    const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    state->debugDraw.addPoint(DebugDrawDestruction, {0.0f, 0.0f, 0.0f}, white);
    EXPECT_TRUE(state->debugDraw.getPoints().empty());
    state->debugDraw.addPoint(DebugDrawScript, {0.0f, 0.0f, 0.0f}, white);
    EXPECT_EQ(7u, state->debugDraw.getPoints().size());
    app.keyEvent(0, F5, 0, true); // back to off
    EXPECT_EQ(0u, state->debugDraw.categoryMask);

    const bool wireframe = state->wireframe;
    app.keyEvent(0, F4, 0, true);
    EXPECT_NE(wireframe, state->wireframe);
    app.keyEvent(0, F4, 0, false);
    EXPECT_NE(wireframe, state->wireframe);
    app.keyEvent(0, F4, 0, true);
    EXPECT_EQ(wireframe, state->wireframe);
    EXPECT_FALSE(EngineManager::getInstance().isQuitRequested());
}

// The physics debugger is asked for after the next step; with no debugger to reach the
// attempt is logged once.
TEST(MainLoopKeysTest, F9ConnectsThePhysicsDebuggerAfterTheNextStep) {
    EngineApplication& app = GameFixture::get().app();
    EngineManager& engine = EngineManager::getInstance();
    PhysicsSettings& settings = getPhysicsSystem().settings;
    const char* const failed =
        "  Physics Visual Remote Debugger (VRD): connection failed (localhost:5425)\n";
    for (const bool enabled : {false, true}) {
        settings.remoteDebuggerEnabled = enabled;
        RecordingLogSink log;
        app.keyEvent(0, F9, 0, true);
        app.keyEvent(0, F9, 0, false);
        EXPECT_TRUE(engine.getPhysicsContext()->remoteDebuggerConnectRequested);
        EXPECT_EQ(log.joined().find("Remote Debugger (VRD)"), std::string::npos);
        engine.setFramerateLimiter(false, 60.0f);
        for (int i = 0; i < 3; ++i)
            app.runFrame();
        EXPECT_FALSE(engine.getPhysicsContext()->remoteDebuggerConnectRequested);
        const std::string text = log.joined();
        const size_t at = text.find(failed);
        EXPECT_EQ(at != std::string::npos, enabled) << text;
        if (enabled) {
            EXPECT_EQ(text.find(failed, at + 1), std::string::npos) << text;
        }
    }
    settings.remoteDebuggerEnabled = false;
}

// A frame steps the physics context only when one exists: after the engine's shutdown has
// deleted it, a frame makes no new one. In a child process, as the shutdown is for good.
TEST(MainLoopKeysDeathTest, AFrameWithoutAPhysicsContextMakesNone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EngineApplication& app = GameFixture::get().app();
            EngineManager& engine = EngineManager::getInstance();
            engine.shutdown();
            app.update(16.0f);
            std::_Exit(engine.findPhysicsContext() == nullptr ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Last: the quit request cannot be taken back.
TEST(MainLoopKeysTest, ZAltF4QuitsButNotWithShift) {
    EngineApplication& app = GameFixture::get().app();
    EngineManager& engine = EngineManager::getInstance();
    app.keyEvent(0, F4, LeftAlt | LeftShift, true);
    EXPECT_FALSE(engine.isQuitRequested());
    app.keyEvent(0, F4, LeftAlt, false);
    EXPECT_FALSE(engine.isQuitRequested());
    app.keyEvent(0, F4, LeftAlt, true);
    EXPECT_TRUE(engine.isQuitRequested());
    app.run(); // returns at once
}
