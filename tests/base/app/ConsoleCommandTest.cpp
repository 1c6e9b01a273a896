/*
 * Runs Lua functions through typed console commands, with the engine's script system as the
 * interpreter. The fixture starts the engine, defines the Lua functions and opens the console;
 * typed keys then run a command, and the result is read from the last output line. Commands can
 * carry a registry reference to a Lua table, so the teardown removes them before it shuts the
 * engine down.
 */
#include "base/app/Console.h"
#include "base/app/EngineManager.h"
#include "base/app/ScriptingConsoleCommand.h"
#include "base/script/LuaScriptSystem.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Script commands run in the engine's script host.
class ConsoleCommandTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine().init(EngineStartupDesc{}));
        ASSERT_TRUE(run(R"(
            function joinWords(...)
                local words = {...}
                return #words .. ":" .. table.concat(words, ",")
            end
            function number() return 42 end
            function failing() error("broken") end
            greeter = {greeting = "hello"}
            function greeter.greet(self, name) return self.greeting .. " " .. tostring(name) end
        )"));
        // One toggle shows the output alone; the second adds the input line, without which typed
        // keys would not run a command.
        console.toggle();
        console.toggle();
    }
    void TearDown() override {
        console.removeAllCommands(); // releases table references while the host lives
        engine().shutdown();
    }

    static EngineManager& engine() { return EngineManager::getInstance(); }
    static LuaScriptSystem& host() { return *engine().getScriptSystem(); }
    static bool run(const std::string& code) {
        return host().runBuffer(code.data(), code.size(), "test", nullptr);
    }
    // A registry reference to a global table, as the script function that adds commands
    // makes it.
    static i32* referenceTo(const char* global) {
        lua_State* L = host().getState();
        lua_getfield(L, LUA_GLOBALSINDEX, global);
        // luaL_ref pops the value that lua_getfield pushed, so the Lua stack stays balanced. The
        // command given the pointer takes over both the slot and the integer.
        return new i32(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    // The last output line after typing line.
    std::string type(const std::string& line) {
        for (const char c : line)
            console.keyEvent(c, static_cast<u16>(c), true);
        console.keyEvent(Console::KeyReturn, 13, true);
        return console.getOutput().back();
    }

    Console console;
};

TEST_F(ConsoleCommandTest, CallsTheScriptFunctionWithTheTypedWords) {
    console.addCommand(new ScriptingConsoleCommand("join", "Joins", "joinWords", nullptr));
    // The function returns the number 42, yet the expected line is empty, unlike for the functions
    // that return strings.
    console.addCommand(new ScriptingConsoleCommand("number", "", "number", nullptr));
    console.addCommand(new ScriptingConsoleCommand("missing", "", "noSuchFunction", nullptr));
    // With a table reference, greet is found in that table and receives it as self, which is where
    // "hello" comes from.
    console.addCommand(new ScriptingConsoleCommand("greet", "", "greet", referenceTo("greeter")));
    RecordingLogSink log;
    console.addCommand(new ScriptingConsoleCommand("failing", "", "failing", nullptr));

    std::string twenty = "join";
    // Twenty words are typed but only 13 reach the function, so the expected text begins with the
    // count 13 and ends with w13.
    std::string thirteen = "13:";
    for (int i = 1; i <= 20; ++i) {
        twenty += " w" + std::to_string(i);
        if (i <= 13) thirteen += (i > 1 ? ",w" : "w") + std::to_string(i);
    }
    const struct {
        std::string line;
        std::string lastLine;
    } cases[] = {
        {"join", "0:"},
        {"join a b", "2:a,b"},
        {"join 1 2.5", "2:1,2.5"}, // words stay strings
        {twenty, thirteen},
        {"number", ""},
        {"missing x", ""},
        {"failing", ""},
        {"greet Ann", "hello Ann"},
        {"help join", "Joins"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(type(c.line), c.lastLine) << c.line;
    // The Lua error goes to the log; the console shows an empty line for it.
    EXPECT_NE(log.joined().find("Error: LUA running function 'failing'\n"), std::string::npos);
}

TEST_F(ConsoleCommandTest, TableReferenceLivesAsLongAsTheCommand) {
    lua_State* L = host().getState();
    i32* reference = referenceTo("greeter");
    // The slot number is copied while the integer is still the test's own, since the command frees
    // it on removal.
    const i32 slot = *reference;
    console.addCommand(new ScriptingConsoleCommand("greet", "", "greet", reference));
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);

    console.removeCommand("greet");
    // A slot freed by luaL_unref can hold a free-list link instead of nil, so the check asks for
    // "not a table".
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
    EXPECT_FALSE(lua_istable(L, -1)) << "released with the command";
    lua_pop(L, 1);

    // A command refused for its name releases its reference at once; one outliving the
    // host only frees its holder (both checked by the leak detector).
    console.addCommand(new ScriptingConsoleCommand("x", "", "greet", nullptr));
    console.addCommand(new ScriptingConsoleCommand("x", "", "greet", referenceTo("greeter")));
    auto* late = new ScriptingConsoleCommand("late", "", "greet", referenceTo("greeter"));
    engine().shutdown();
    delete late;
    // The teardown uses the engine again, so it has to be running when the test ends.
    ASSERT_TRUE(engine().init(EngineStartupDesc{}));
}

} // namespace
