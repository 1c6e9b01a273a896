/*
 * Calls the script functions requestExit and restartApplication from Lua and checks the exit state
 * they leave in the engine manager. They act on the EngineManager singleton, so the fixture starts
 * and shuts down that instance around each test. Tests first store other values with a direct
 * requestExit call, so a script call that left old values behind would show.
 */
#include "base/app/EngineManager.h"
#include "base/script/LuaScriptSystem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The program's own engine manager, reached by the script functions.
class EngineManagerScriptTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine().init(EngineStartupDesc{})); }
    void TearDown() override { engine().shutdown(); }

    static EngineManager& engine() { return EngineManager::getInstance(); }

    bool run(const std::string& code) {
        return engine().getScriptSystem()->runBuffer(code.data(), code.size(), "test", nullptr);
    }
};

TEST_F(EngineManagerScriptTest, RequestExitEndsWithoutRestart) {
    engine().requestExit(true, "left over");
    ASSERT_TRUE(run("requestExit()"));
    EXPECT_TRUE(engine().isQuitRequested());
    EXPECT_FALSE(engine().isRestartRequested());
    EXPECT_EQ(engine().getRestartArguments(), "");
}

TEST_F(EngineManagerScriptTest, RequestExitCarriesTheExitCode) {
    // 3 and 255 pass through, 256 and -1 become 1, and the string '2' gives 0, as if no argument
    // had been passed.
    const struct {
        const char* call;
        int expected;
    } cases[] = {
        {"requestExit()", 0},    {"requestExit(3)", 3},  {"requestExit(255)", 255},
        {"requestExit(256)", 1}, {"requestExit(-1)", 1}, {"requestExit('2')", 0},
    };
    for (const auto& c : cases) {
        // No case expects 7, so a call that left the exit code alone would fail.
        engine().requestExit(false, "", 7);
        ASSERT_TRUE(run(c.call)) << c.call;
        EXPECT_EQ(engine().getRequestedExitCode(), c.expected) << c.call;
    }
}

TEST_F(EngineManagerScriptTest, RestartApplicationKeepsItsArgumentsIntact) {
    // Only a string is taken as arguments. Lua itself would turn 42 into text, but here it gives
    // empty arguments, as a table does.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"restartApplication('-a b /c')", "-a b /c"},
        {"restartApplication('')", ""},
        {"restartApplication()", ""},
        {"restartApplication(42)", ""},
        {"restartApplication({})", ""},
    };
    for (const auto& c : cases) {
        engine().requestExit(false, "stale");
        ASSERT_TRUE(run(c.call)) << c.call;
        EXPECT_TRUE(engine().isQuitRequested()) << c.call;
        EXPECT_TRUE(engine().isRestartRequested()) << c.call;
        EXPECT_EQ(engine().getRestartArguments(), c.expected) << c.call;
    }
}

} // namespace
