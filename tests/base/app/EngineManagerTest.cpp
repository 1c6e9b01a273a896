/*
 * Exercises the engine manager from start-up to shutdown, including quality values, frame limit,
 * exit requests, the file log and the callbacks that pass physics triggers and contacts on to Lua.
 * Value tests use a bare EngineManager, while StartedEngineTest calls init first, because
 * callbacks need the script system and the physics context. Its tests load a recorder written in
 * Lua, call onTrigger or onContact by hand and compare the texts collected in the global table
 * calls. Building the scene takes two steps, init and then initEngine with a device, and needs a
 * default font that can be loaded.
 */
#include "base/app/EngineManager.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/app/StatsOverlayList.h"
#include "base/app/ViewportRenderer.h"
#include "base/audio/NullAudioDevice.h"
#include "base/core/DomXMLFile.h"
#include "base/physics/PhysicsNodeFixtures.h"
#include "base/physics/PhysicsStats.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/TextureFont.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Puts the sample's font where a test's file system finds it; returns its path.
std::string provideSampleFont() {
    const std::string folder = std::string(SAMPLE_DIR) + "/shared/font/";
    MemoryFileLoader& files = MemoryFileLoader::global();
    const std::string description = TempDir::read(folder + "defaultFont.xml");
    files.files["memory/engine/defaultFont.xml"] = description;
    // Nine is the length of the opening tag, so start is the first character of the image name.
    const std::string::size_type start = description.find("<texture>") + 9;
    const std::string image = description.substr(start, description.find("</texture>") - start);
    // The description names its image without a folder, so the image is stored beside it under the
    // name given there.
    files.files["memory/engine/" + image] = TempDir::read(folder + image);
    return "memory/engine/defaultFont.xml";
}

TEST(EngineManagerTest, PerformanceClassesSetTheirQualityValues) {
    DomXMLFile config("game", "", "game");
    // Classes 2 and above take this value over; 0 and 1 set the anisotropy to 0 and turn trilinear
    // filtering off, whatever is configured.
    config.setValue("game.graphic.display.filter.anisotropy", "8");
    const struct {
        u32 performanceClass;
        const char* name;
        f32 view, lod, terrainLod, foliage, shadow;
        u32 skipMipmaps;
        bool trilinear;
        u32 anisotropy;
    } cases[] = {
        {0, "Low", 0.75f, 0.75f, 0.75f, 1.0f, 0.0f, 1, false, 0},
        {1, "Medium", 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1, false, 0},
        {2, "High", 1.1f, 1.1f, 1.5f, 1.4f, 1.0f, 0, true, 8},
        {3, "Very High", 1.3f, 1.3f, 2.0f, 1.6f, 2.0f, 0, true, 8},
        // Above 3 only the anisotropy is read again; the rest keeps its defaults.
        {4, "Fixed", 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1, true, 8},
    };
    for (const auto& c : cases) {
        // A new engine for each case: class 4 leaves most values alone, so a shared engine would
        // still show those of class 3.
        EngineManager engine;
        engine.config = &config;
        engine.applyPerformanceClass(c.performanceClass);
        SCOPED_TRACE(c.performanceClass);
        EXPECT_EQ(engine.performanceLevelName, c.name);
        EXPECT_EQ(engine.viewDistanceCoeff, c.view);
        EXPECT_EQ(engine.lodDistanceCoeff, c.lod);
        EXPECT_EQ(engine.terrainLodDistanceCoeff, c.terrainLod);
        EXPECT_EQ(engine.foliageViewDistanceCoeff, c.foliage);
        EXPECT_EQ(engine.shadowQuality, c.shadow);
        EXPECT_EQ(engine.skipMipmaps, c.skipMipmaps);
        EXPECT_EQ(engine.trilinearFiltering, c.trilinear);
        EXPECT_EQ(engine.anisotropy, c.anisotropy);
    }
}

TEST(EngineManagerTest, TheHardwareProfileShowsWhetherTheClassWasForced) {
    // With automatic set, the adapter name decides and forcedClass is overridden: the GTX 560 Ti
    // turns 1 into 3. Without it the same name leaves 2 as it is. A null expectedLog skips the
    // comparison of the log.
    const struct {
        bool automatic;
        u32 forcedClass;
        const char* adapter;
        u32 expectedClass;
        const char* expectedLog;
    } cases[] = {
        // The dedicated server: class 0 forced, whatever the console device is called.
        {false, 0, "Null Render Device", 0,
         "Hardware Profile\n  Level: Low (forced)\n  View Distance Coeff: 0.750000\n"
         "  Shadow Quality: 0.000000\n  Skip Mipmaps: 1\n  LOD Distance Coeff: 0.750000\n"
         "  Terrain LOD Distance Coeff: 0.750000\n  Foliage View Distance Coeff: 1.000000\n"},
        {true, 1, "NVIDIA GeForce GTX 560 Ti", 3,
         "Hardware Profile\n  Level: Very High (auto)\n  View Distance Coeff: 1.300000\n"
         "  Shadow Quality: 2.000000\n  Skip Mipmaps: 0\n  LOD Distance Coeff: 1.300000\n"
         "  Terrain LOD Distance Coeff: 2.000000\n  Foliage View Distance Coeff: 1.600000\n"},
        {false, 2, "NVIDIA GeForce GTX 560 Ti", 2, nullptr},
        {true, 1, "GeForce GT 640", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adapter);
        EngineManager engine;
        engine.gpuPerformanceClassAuto = c.automatic;
        engine.gpuPerformanceClass = c.forcedClass;
        // Must exist before the call, because the profile is logged while the class is being
        // detected.
        RecordingLogSink log;
        engine.detectPerformanceClass(c.adapter);
        EXPECT_EQ(engine.gpuPerformanceClass, c.expectedClass);
        if (c.expectedLog != nullptr) {
            EXPECT_EQ(log.joined(), c.expectedLog);
        }
    }
}

TEST(EngineManagerTest, ShadowMapSizesArePowersOfTwo) {
    // Quality times base ends on a power of two: 1.5 * 1024 = 1536 gives 2048, and 0.75 * 3 = 2.25
    // gives 2. Zero and negative products give 1, so a size is never 0. Twice 0xFFFFFFFF no longer
    // fits in 32 bits and stops at 0x80000000, the largest power of two a u32 can hold.
    const struct {
        f32 quality;
        u32 base, expected;
    } cases[] = {
        {0.0f, 1024, 1},
        {1.5f, 1024, 2048},
        {1.0f, 1024, 1024},
        {1.0f, 1000, 1024},
        {2.0f, 1024, 2048},
        {0.001f, 1024, 1},
        {1.0f, 1, 1},
        {1.0f, 0, 1},
        {0.75f, 3, 2},
        {-1.0f, 1024, 1},
        {2.0f, 0xFFFFFFFF, 0x80000000},
    };
    EngineManager engine;
    for (const auto& c : cases) {
        engine.shadowQuality = c.quality;
        EXPECT_EQ(engine.getShadowMapSize(c.base), c.expected) << c.quality << " " << c.base;
    }
    // The same quality value switches shadows: 0 turns them off and 0.5 is enough to turn them on.
    engine.shadowQuality = 0.0f;
    EXPECT_FALSE(engine.isShadowingEnabled());
    engine.shadowQuality = 0.5f;
    EXPECT_TRUE(engine.isShadowingEnabled());
}

TEST(EngineManagerTest, ARateOfZeroMeansNoFrameLimit) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const struct {
        bool enabled;
        f32 fps;
        // The period is 1000 / fps, about 16.67 ms at 60. Switching the limiter off keeps the
        // period and drops only the limit to 0. A rate of zero, below zero or NaN gives 0 for
        // both, so no infinite or negative wait can come out of the division.
        f64 period, limit;
    } cases[] = {
        {true, 60.0f, 1000.0 / 60.0, 1000.0 / 60.0},
        {false, 60.0f, 1000.0 / 60.0, 0.0},
        {true, 1.0f, 1000.0, 1000.0},
        {true, 0.0f, 0.0, 0.0},
        {true, -5.0f, 0.0, 0.0},
        {true, nan, 0.0, 0.0},
    };
    EngineManager engine;
    for (const auto& c : cases) {
        engine.setFramerateLimiter(c.enabled, c.fps);
        EXPECT_EQ(engine.frameLimiterEnabled, c.enabled);
        EXPECT_DOUBLE_EQ(engine.getFramePeriodMilliseconds(), c.period) << c.fps;
        EXPECT_DOUBLE_EQ(engine.getFrameLimitMilliseconds(), c.limit) << c.fps;
    }
}

TEST(EngineManagerTest, ExitRequestsComeFromScriptsTheWindowAndTheDebugger) {
    EngineManager engine;
    EXPECT_FALSE(engine.isQuitRequested());
    engine.requestExit(true, "-a b /c");
    EXPECT_TRUE(engine.isQuitRequested());
    EXPECT_TRUE(engine.isRestartRequested());
    EXPECT_EQ(engine.getRestartArguments(), "-a b /c");
    // Closing the window withdraws the restart and its arguments; otherwise the engine would start
    // again after the user closed it.
    engine.onCloseRequested();
    EXPECT_FALSE(engine.isRestartRequested());
    EXPECT_EQ(engine.getRestartArguments(), "");
    // Asks for a restart again, so that onStopDebugging has something to withdraw.
    engine.requestExit(true, "x");
    engine.onStopDebugging();
    EXPECT_TRUE(engine.isQuitRequested());
    EXPECT_FALSE(engine.isRestartRequested());
    EXPECT_EQ(engine.getRestartArguments(), "");
}

// Keeps the order of setMuted calls, so a test can tell a missing or repeated call from a wrong
// value.
class MuteRecordingAudioDevice : public NullAudioDevice {
public:
    void setMuted(bool muted) override { mutes.push_back(muted); }
    std::vector<bool> mutes;
};

TEST(EngineManagerTest, AnInactiveWindowMutesTheSound) {
    EngineManager engine;
    engine.onActiveStateChanged(false); // no audio device yet: nothing to do
    MuteRecordingAudioDevice audio;
    engine.audioDevice = &audio;
    engine.onActiveStateChanged(false);
    engine.onActiveStateChanged(true);
    // Muted is the opposite of active: the states false and true arrive as true and false. The
    // call made before the device was set has left no entry.
    EXPECT_EQ(audio.mutes, (std::vector<bool>{true, false}));
}

// An engine started as the program starts it, without devices, with a script host.
class StartedEngineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.init(EngineStartupDesc{})); }
    void TearDown() override { engine.shutdown(); }

    // Usable only between init and shutdown, since shutdown leaves the engine without a script
    // system.
    LuaScriptSystem& host() { return *engine.getScriptSystem(); }

    // Returns void because ASSERT_TRUE requires it. A failure ends only this helper and marks the
    // test as failed; the calling test runs on.
    void run(const std::string& code) {
        ASSERT_TRUE(host().runBuffer(code.data(), code.size(), "test", nullptr)) << code;
    }

    // The calls recorded by the script's record function, one text per call.
    std::vector<std::string> calls() {
        std::vector<std::string> texts;
        lua_State* const L = host().getState();
        lua_getglobal(L, "calls");
        // Lua arrays start at 1, so the loop runs up to and including the length.
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            // Makes a copy, because the script table that holds the text is given up below.
            texts.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        // Takes the table itself off, leaving the Lua stack as it was found.
        lua_pop(L, 1);
        // Starts a new record, so each use of calls() returns just the calls made since the one
        // before.
        run("calls = {}");
        return texts;
    }

    // A registry reference holder to the global table name.
    i32* referenceTo(const char* name) {
        lua_State* const L = host().getState();
        lua_getglobal(L, name);
        // luaL_ref pops the table and keeps it in the registry under the number it returns, so the
        // table cannot be collected while that entry exists. The number is allocated on the heap;
        // the tests hand it to an add function and do not delete it themselves.
        return new i32(luaL_ref(L, LUA_REGISTRYINDEX));
    }

    static std::string id(const Node& node) { return std::to_string(node.getId()); }

    // join counts with select because a nil among the arguments would cut a plain table walk
    // short. The prefix of recordOther tells two callbacks apart, and watcher:seen writes
    // self.name, which shows that the registered table arrived as self.
    static constexpr const char* Recorder = R"(
        calls = {}
        function join(...)
            local parts = {}
            for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
            return table.concat(parts, ",")
        end
        function record(...) calls[#calls + 1] = join(...) end
        function recordOther(...) calls[#calls + 1] = "other:" .. join(...) end
        watcher = { name = "watcher" }
        function watcher:seen(...) calls[#calls + 1] = self.name .. ":" .. join(...) end
    )";

    EngineManager engine;
};

TEST_F(StartedEngineTest, TriggerCallbacksCallTheScriptWithSevenArguments) {
    run(Recorder);
    TransformGroup trigger("trigger");
    // Without this flag addTriggerCallback would refuse the node.
    trigger.getPhysicsObject()->flags = PhysicsObjectTrigger;
    TransformGroup other("other");
    TransformGroup shape("shape");
    // A null reference means a plain global function, called without a self argument.
    engine.addTriggerCallback(&trigger, "record", nullptr);
    EXPECT_EQ(engine.getNumTriggerCallbacks(), 1u);

    // The script gets the trigger's id, the other node's id, three booleans for enter, leave and
    // stay, the shape's id and the index. A missing node is passed as 0. Status bits can be
    // combined: TriggerStay with TriggerEnter sets the first and third boolean.
    const struct {
        Node* other;
        Node* shape;
        u32 status;
        i32 index;
        std::string expected;
    } cases[] = {
        {&other, &shape, TriggerEnter, -1,
         id(trigger) + "," + id(other) + ",true,false,false," + id(shape) + ",-1"},
        {&other, nullptr, TriggerLeave, 3, id(trigger) + "," + id(other) + ",false,true,false,0,3"},
        {nullptr, nullptr, TriggerStay | TriggerEnter, -1, id(trigger) + ",0,true,false,true,0,-1"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(engine.onTrigger(&trigger, c.other, c.shape, c.status, c.index));
        EXPECT_EQ(calls(), std::vector<std::string>{c.expected});
    }
    // other is registered for nothing, so the result is false and no script function runs, even
    // though trigger appears as the second node.
    EXPECT_FALSE(engine.onTrigger(&other, &trigger, nullptr, TriggerEnter, -1));
    EXPECT_TRUE(calls().empty());
}

TEST_F(StartedEngineTest, ASecondTriggerRegistrationKeepsTheFirstFunction) {
    run(Recorder);
    TransformGroup trigger("trigger");
    trigger.getPhysicsObject()->flags = PhysicsObjectTrigger | PhysicsObjectRigidBody;
    engine.addTriggerCallback(&trigger, "record", nullptr);
    // Neither replaces the first entry nor adds to it: the text below has no "watcher:" prefix, so
    // record was the function called.
    engine.addTriggerCallback(&trigger, "seen", referenceTo("watcher"));
    EXPECT_EQ(engine.getNumTriggerCallbacks(), 1u);
    engine.onTrigger(&trigger, nullptr, nullptr, TriggerEnter, -1);
    EXPECT_EQ(calls(), std::vector<std::string>{id(trigger) + ",0,true,false,false,0,-1"});

    // Removed first, it can be changed; the table is passed as self.
    engine.removeTriggerCallback(&trigger);
    EXPECT_EQ(engine.getNumTriggerCallbacks(), 0u);
    engine.addTriggerCallback(&trigger, "seen", referenceTo("watcher"));
    engine.onTrigger(&trigger, nullptr, nullptr, TriggerLeave, -1);
    EXPECT_EQ(calls(),
              std::vector<std::string>{"watcher:" + id(trigger) + ",0,false,true,false,0,-1"});
    engine.removeTriggerCallback(&trigger);
    engine.removeTriggerCallback(&trigger); // nothing left: nothing happens
}

TEST_F(StartedEngineTest, OnlyPhysicsTriggersAndBodiesTakeCallbacks) {
    TransformGroup plain("plain");
    TransformGroup body("body");
    body.getPhysicsObject()->flags = PhysicsObjectRigidBody;
    TransformGroup trigger("trigger");
    trigger.getPhysicsObject()->flags = PhysicsObjectTrigger;
    // A refused node is named in the log; for a null node the name is left empty, which explains
    // the two spaces in the third line.
    RecordingLogSink log;
    engine.addTriggerCallback(&plain, "record", referenceTo("_G"));
    engine.addTriggerCallback(&body, "record", nullptr);
    engine.addTriggerCallback(nullptr, "record", nullptr);
    // The two kinds need different flags: a trigger alone does not qualify for contact reports,
    // nor does the rigid body above for triggers.
    engine.addContactReportCallback(&trigger, 1.0f, "record", nullptr);
    EXPECT_EQ(log.joined(),
              "Physics: Add trigger callback failed, object plain is not a physics trigger\n"
              "Physics: Add trigger callback failed, object body is not a physics trigger\n"
              "Physics: Add trigger callback failed, object  is not a physics trigger\n"
              "Physics: Add contact report callback failed, object trigger is not a physics "
              "object\n");
    EXPECT_EQ(engine.getNumTriggerCallbacks(), 0u);
    EXPECT_EQ(engine.getNumContactReportCallbacks(), 0u);
    // A refused registration must not queue a command either, or the next physics step would
    // switch on reports for a node without a callback.
    EXPECT_TRUE(engine.getPhysicsContext()->getContactReportCommands().empty());
}

TEST_F(StartedEngineTest, OnePhysicsContextWithOneHiddenStatsOverlay) {
    ScenegraphPhysicsContext* const context = engine.getPhysicsContext();
    EXPECT_EQ(engine.getPhysicsContext(), context);
    ASSERT_NE(context->getStatsOverlay(), nullptr);
    EXPECT_FALSE(context->getStatsOverlay()->visible);
    std::size_t physicsOverlays = 0;
    // The list may hold overlays of other types. The loop checks that the context's overlay is in
    // it once and that no second PhysicsStats has been added.
    for (const std::unique_ptr<StatsOverlay>& overlay : getStatsOverlays()) {
        if (overlay.get() == context->getStatsOverlay())
            ++physicsOverlays;
        else
            EXPECT_EQ(dynamic_cast<PhysicsStats*>(overlay.get()), nullptr);
    }
    EXPECT_EQ(physicsOverlays, 1u);
}

TEST_F(StartedEngineTest, AContactCallsBothNodesCallbacksEachWithItsOwnIdFirst) {
    run(Recorder);
    TransformGroup a("a");
    TransformGroup b("b");
    TransformGroup c("c");
    for (TransformGroup* node : {&a, &b, &c})
        node->getPhysicsObject()->flags = PhysicsObjectRigidBody;
    engine.addContactReportCallback(&a, 2.5f, "record", nullptr);
    engine.addContactReportCallback(&b, 0.0f, "recordOther", nullptr);
    EXPECT_EQ(engine.getNumContactReportCallbacks(), 2u);

    // The last two numbers the script receives are the lengths of the second and third vectors:
    // (3, 4, 0) gives 5 and (0, 0, -2) gives 2. The first vector does not show up in the call. The
    // boolean is true for a starting touch.
    engine.onContact(&a, &b, ContactStartTouch | ContactTouching, {9, 9, 9}, {3, 4, 0}, {0, 0, -2});
    EXPECT_EQ(calls(), (std::vector<std::string>{id(a) + "," + id(b) + ",true,5,2",
                                                 "other:" + id(b) + "," + id(a) + ",true,5,2"}));
    // c has no callback, so only a is called, and its own id comes first although it is the second
    // node of the pair. ContactTouching is set here too, so the false comes from the missing
    // ContactStartTouch.
    engine.onContact(&c, &a, ContactEndTouch | ContactTouching, {0, 0, 0}, {0, 0, 0}, {1, 0, 0});
    EXPECT_EQ(calls(), std::vector<std::string>{id(a) + "," + id(c) + ",false,0,1"});

    // Switching reports on and off waits for the next physics step.
    engine.removeContactReportCallback(&a);
    engine.removeContactReportCallback(&c); // never registered
    const auto& pending = engine.getPhysicsContext()->getContactReportCommands();
    // Switching a on, b on and a off makes three commands in call order; removing c, which was
    // never registered, adds none.
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].nodeId, a.getId());
    EXPECT_TRUE(pending[0].on);
    EXPECT_EQ(pending[0].threshold, 2.5f);
    EXPECT_EQ(pending[1].nodeId, b.getId());
    EXPECT_EQ(pending[2].nodeId, a.getId());
    EXPECT_FALSE(pending[2].on);
    EXPECT_EQ(pending[2].threshold, 0.0f);
    // The update works off the queue. pending is a reference to that queue, so it reads as empty
    // afterwards.
    engine.getPhysicsContext()->update(16.0f);
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(engine.onJointBreak(0, 100.0f)); // no joint callbacks exist
    // The nodes live on this stack: their entries go before they do.
    engine.removeContactReportCallback(&b);
}

// removeHere(): removes the callbacks of the node under test from inside a script call.
EngineManager* removingEngine = nullptr;
// Lua calls removeHere through a plain function pointer, which cannot carry captures, so its
// engine and node are passed in these globals. A test must set both before a callback can run.
Node* removedNode = nullptr;
int removeHere(lua_State*) {
    removingEngine->removeTriggerCallback(removedNode);
    removingEngine->removeContactReportCallback(removedNode);
    // The number of results handed back to Lua.
    return 0;
}

TEST_F(StartedEngineTest, ACallbackMayRemoveItselfWhileItRuns) {
    run(Recorder);
    lua_register(host().getState(), "removeHere", removeHere);
    // Removes the entry first and uses self and the arguments afterwards, so both must still be
    // valid once the entry that led to this call is gone.
    run("watcher.leave = function(self, ...) removeHere(); record(self.name, ...) end");
    TransformGroup node("node");
    node.getPhysicsObject()->flags = PhysicsObjectTrigger | PhysicsObjectRigidBody;
    TransformGroup other("other");
    other.getPhysicsObject()->flags = PhysicsObjectRigidBody;
    removingEngine = &engine;
    removedNode = &node;
    engine.addTriggerCallback(&node, "leave", referenceTo("watcher"));
    // The result is still true, although the entry no longer exists when the call returns.
    EXPECT_TRUE(engine.onTrigger(&node, nullptr, nullptr, TriggerLeave, -1));
    EXPECT_EQ(calls(),
              std::vector<std::string>{"watcher," + id(node) + ",0,false,true,false,0,-1"});
    EXPECT_EQ(engine.getNumTriggerCallbacks(), 0u);

    // The first of a pair removes the second's entry: the second is not called.
    engine.addContactReportCallback(&other, 0.0f, "leave", referenceTo("watcher"));
    engine.addContactReportCallback(&node, 0.0f, "record", nullptr);
    // Callbacks run in the order of the pair: other's function removes node's entry before node's
    // turn comes, so record adds nothing. The zero vectors give the lengths 0 and 0.
    engine.onContact(&other, &node, ContactStartTouch, {}, {}, {});
    EXPECT_EQ(calls(),
              std::vector<std::string>{"watcher," + id(other) + "," + id(node) + ",true,0,0"});
    // What remains is other's own entry, because removedNode is node no matter whose callback is
    // running.
    EXPECT_EQ(engine.getNumContactReportCallbacks(), 1u);
    // The nodes live on this stack: their entries go before they do.
    engine.removeContactReportCallback(&other);
}

TEST_F(StartedEngineTest, AScriptErrorInACallbackIsReportedAndTheReportGoesOn) {
    run("function broken() error('boom') end");
    TransformGroup trigger("trigger");
    trigger.getPhysicsObject()->flags = PhysicsObjectTrigger;
    engine.addTriggerCallback(&trigger, "broken", nullptr);
    RecordingLogSink log;
    // A failing script still counts as a delivered trigger: the error goes to the log and the
    // result stays true.
    EXPECT_TRUE(engine.onTrigger(&trigger, nullptr, nullptr, TriggerEnter, -1));
    EXPECT_NE(log.joined().find("Error: LUA running function 'broken'"), std::string::npos)
        << log.joined();
}

// A macro, so that the compiler can join it with the string literals that follow it in the table.
#define BANNER "Brennick Engine runtime\n  Application: Harrowfield\n"

TEST(EngineManagerStartTest, TheFileLogFollowsTheSettings) {
    // A null enable or fileName leaves that setting out of the configuration, and without either
    // one no log file is written. The spelling "TRUE" switches the log on as well.
    const struct {
        const char* enable;
        const char* fileName;
        bool restart;
        bool expectFile;
        const char* expected;
    } cases[] = {
        {"true", "log.txt", false, true, BANNER "new\n"},
        {"TRUE", "log.txt", false, true, BANNER "new\n"},
        {"true", "log.txt", true, true, "old\nnew\n"}, // a restart appends, without the banner
        {"false", "log.txt", false, false, ""},
        {nullptr, "log.txt", false, false, ""},
        {"true", nullptr, false, false, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The description holds only a pointer to this text, so the string has to outlive desc.
        const std::string profile = dir.path("");
        DomXMLFile config("game", "", "game");
        if (c.enable != nullptr) config.setValue("game.logging.file#enable", c.enable);
        if (c.fileName != nullptr) config.setValue("game.logging.file#filename", c.fileName);
        // Earlier content tells the ways of opening apart: a normal start replaces it, a restart
        // adds to it, and with the file log off it stays as it is.
        TempDir::write(dir.path("log.txt"), "old\n");
        EngineStartupDesc desc;
        desc.config = &config;
        desc.profilePath = profile.c_str();
        desc.restart = c.restart;
        desc.applicationName = "Harrowfield";
        EngineManager engine;
        ASSERT_TRUE(engine.init(desc));
        Log::getInstance().writeText("new\n");
        engine.shutdown();
        // Must not reach the file, since shutdown ends the file log.
        Log::getInstance().writeText("after shutdown\n");
        std::string text = TempDir::read(dir.path("log.txt"));
        // Start-up logs the physics system's lines in between; they are not checked here.
        if (const size_t at = text.find("Physics System\n"); at != std::string::npos)
            text.erase(at, text.find('\n', text.find("  Thread(s): ", at)) + 1 - at);
        EXPECT_EQ(text, c.expectFile ? c.expected : "old\n")
            << (c.enable ? c.enable : "(absent)") << " " << c.restart;
    }
}

TEST(EngineManagerStartTest, StartupTakesItsValuesFromTheDescription) {
    DomXMLFile config("game", "", "game");
    config.setValue("game.graphic.display.filter.anisotropy", "4");
    EngineStartupDesc desc;
    desc.config = &config;
    desc.applicationName = "Harrowfield";
    desc.exePath = "/opt/game/x86/harrowgame";
    desc.arguments = "-server";
    desc.gpuPerformanceClassAuto = false;
    desc.gpuPerformanceClass = 0;
    desc.fontPath = "fonts/other.xml";
    EngineManager engine;
    ASSERT_TRUE(engine.init(desc));
    EXPECT_EQ(engine.applicationName, "Harrowfield");
    EXPECT_EQ(engine.exePath, "/opt/game/x86/harrowgame");
    EXPECT_EQ(engine.arguments, "-server");
    EXPECT_EQ(engine.profilePath, ""); // not given: kept
    EXPECT_EQ(engine.fontPath, "fonts/other.xml");
    EXPECT_FALSE(engine.gpuPerformanceClassAuto);
    EXPECT_EQ(engine.gpuPerformanceClass, 0u);
    // Applying class 0 would set this to 0. The 4 shows that init reads the setting and stores the
    // class without applying it yet; that happens in initEngine.
    EXPECT_EQ(engine.anisotropy, 4u);
    ASSERT_NE(engine.getScriptSystem(), nullptr);
    engine.shutdown();
    EXPECT_EQ(engine.getScriptSystem(), nullptr);
}

TEST(EngineManagerStartTest, InitEngineBuildsTheSceneRootAndSettlesTheClass) {
    EngineStartupDesc desc;
    desc.fontPath = provideSampleFont();
    desc.gpuPerformanceClassAuto = false;
    desc.gpuPerformanceClass = 0;
    desc.profilePath = "memory/engine-start/";
    EngineManager engine;
    ASSERT_TRUE(engine.init(desc));
    NullRenderDevice device;
    // Created after init, so the level line checked further down must come from initEngine.
    RecordingLogSink log;
    // Done before initEngine, which sets up the shader builder for the device.
    shadersources::provide();
    ASSERT_TRUE(engine.initEngine(&device, nullptr));

    // The shader builder for this device, its cache in the profile folder (the console
    // device's file has no suffix).
    const ShaderBuilder* const builder = ShaderBuilder::findInstance();
    ASSERT_NE(builder, nullptr);
    EXPECT_TRUE(builder->hasDevice());
    EXPECT_EQ(builder->getCachePath(), "memory/engine-start/shader_cache/shader.wad");

    ASSERT_NE(engine.getDefaultFont(), nullptr);
    ASSERT_NE(engine.getAchievements(), nullptr);
    TransformGroup* const root = engine.getSceneRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getName(), "RootNode");
    EXPECT_EQ(root->getScriptClassId(), TransformGroup::ScriptClassId);
    EXPECT_EQ(root->getObjectMask(), 0xFFFFFFFFu);
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), root);
    EXPECT_EQ(engine.getViewportRenderer()->getRootNode(0), root);
    const ScenegraphPhysicsContext* const context = engine.getPhysicsContext();
    // The engine registers itself as the one receiver of both kinds of report; without this its
    // onTrigger and onContact would not hear from the physics context.
    EXPECT_EQ(context->getTriggerReports(), std::vector<ITriggerReport*>{&engine});
    EXPECT_EQ(context->getContactReports(), std::vector<IContactReport*>{&engine});
    // The physics debug output goes to the render state's drawer, switched by the debug
    // view's flag word and culled by the main pass.
    ViewportRenderer* const renderer = engine.getViewportRenderer();
    EXPECT_EQ(engine.getRenderState(), &renderer->getRenderState());
    EXPECT_EQ(context->debugDraw, &renderer->getRenderState().debugDraw);
    EXPECT_EQ(context->renderPassFlags, &renderer->getRenderState().debugDraw.categoryMask);
    EXPECT_EQ(context->renderPass, &renderer->getMainPass());
    EXPECT_NE(log.joined().find("  Level: Low (forced)\n"), std::string::npos) << log.joined();

    engine.shutdown();
    // The root is also held in a static pointer, which has to be cleared or it would point to a
    // deleted node.
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), nullptr);
    EXPECT_EQ(engine.getViewportRenderer(), nullptr);
    EXPECT_FALSE(builder->hasDevice()); // its programs went before the device
    // The builder survives the engine's shutdown and only gives up its device, so the test deletes
    // it to keep it out of later tests.
    ShaderBuilder::deleteInstance();
}

TEST(EngineManagerDeathTest, AMissingDefaultFontEndsTheProgram) {
    // This style runs the test again in a new process instead of continuing in a plain fork, which
    // matters when the parent process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process has to end inside initEngine with code 1; if the block ran to its end, the death
    // test would fail.
    EXPECT_EXIT(
        {
            EngineStartupDesc desc;
            desc.fontPath = "memory/engine/absent.xml";
            EngineManager engine;
            engine.init(desc);
            NullRenderDevice device;
            engine.initEngine(&device, nullptr);
        },
        testing::ExitedWithCode(1), "");
}

// An exit in mid-run (a fatal error, a lost display) leaves the engine up for the static
// destructors: the engine manager's physics context then releases its actors, whose meshes
// the physics SDK must still hold.
TEST(EngineManagerDeathTest, AnExitWhileTheSceneHoldsMeshActorsEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Uses the singleton because std::exit destroys static objects but not locals, so an engine on
    // the stack would never reach its destructor. A crash while the static objects are destroyed
    // would end the process by a signal instead of code 0 and fail the test.
    EXPECT_EXIT(
        {
            EngineManager& engine = EngineManager::getInstance();
            engine.init(EngineStartupDesc{});
            Geometry* const box = makeGeometry(makeBoxSet({0.5f, 0.5f, 0.5f}));
            auto* const shape = new BkShape("box", box);
            auto* const body = new PhysicsRBObject(shape);
            body->flags |= StaticBody;
            shape->setPhysicsObject(body);
            engine.getPhysicsContext()->addToPhysics(shape);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
