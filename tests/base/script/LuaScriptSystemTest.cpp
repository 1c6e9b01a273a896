/*
 * Exercises the Lua host through its public calls: starting it, loading and running chunks,
 * calling script functions by name, and writing errors and call stacks. The HostTest cases share a
 * fixture in which run() executes a chunk, eval() gives an expression's value as text and
 * takeLog() hands out what was logged since it was last called. Each log check thus covers only
 * the steps since the one before, and moving it changes its meaning. Where lua_gettop() is
 * compared with 0, the host must have left the Lua stack balanced, also after failures.
 */
#include "ScriptTestFixture.h"

#include "base/io/OwnedFolders.h"
#include "support/ExternalTool.h"
#include "support/TempDir.h"

#include <vector>

using HostTest = ScriptTest;

TEST_F(HostTest, StartDefinesConstantsAndOpensOnlyTheListedLibraries) {
    EXPECT_EQ(eval("BK_IS_CONSOLE_VERSION"), "false");
    EXPECT_EQ(eval("BK_IS_MAC_APP_STORE_VERSION"), "false");
    EXPECT_EQ(eval("string.match(BK_PRODUCT_ID, '^%x%x%x%x%x%x%x%x$') ~= nil"), "true");
    EXPECT_EQ(eval("type(coroutine) .. type(table) .. type(string) .. type(math) .. type(debug)"),
              "tabletabletabletabletable");
    EXPECT_EQ(eval("type(io) .. type(os) .. type(package)"), "nilnilnil");
    // The hidden set also names package, io and os, which are not open: a name can be hidden
    // without existing.
    for (const char* name :
         {"package", "io", "os", "coroutine", "string", "_G", "table", "math", "debug"})
        EXPECT_EQ(host->getHiddenGlobals().count(name), 1u) << name;
    EXPECT_EQ(takeLog(), "");
}

// The old host is deleted (ASan reports a leak otherwise) and its globals go with it.
TEST_F(HostTest, StartReplacesTheHostInTheSlot) {
    run("leftover = 1");
    startScriptSystem(&host);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(eval("leftover"), "nil");
    EXPECT_EQ(eval("BK_IS_CONSOLE_VERSION"), "false");
}

// A location is [string "name"]:line: and becomes name(line) with a line break added at the end of
// the message; a line that is no number becomes 0. Messages without a complete location come back
// unchanged and get no line break, which is why some logs below end without one.
TEST(FormatErrorMessage, RewritesOnlyChunkLocations) {
    const struct {
        const char* message;
        const char* expected;
    } cases[] = {
        {"[string \"main.lua\"]:12: attempt to call a nil value",
         "main.lua(12) : attempt to call a nil value\n"},
        {"[string \"a\"]:x: text", "a(0) : text\n"},
        {"[string \"a\"]:7", "[string \"a\"]:7"},             // no colon behind the line
        {"[string \"unterminated", "[string \"unterminated"}, // no marker
        {"plain message", "plain message"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LuaScriptSystem::formatErrorMessage(c.message), c.expected) << c.message;
}

TEST_F(HostTest, LoadBufferSkipsAByteOrderMarkOnly) {
    const std::string withMark = "\xEF\xBB\xBFmarked = 1";
    EXPECT_TRUE(host->runBuffer(withMark.data(), withMark.size(), "bom", nullptr));
    EXPECT_EQ(eval("marked"), "1");
    // Two bytes are loaded unchanged (and fail to parse as a chunk).
    EXPECT_NE(host->loadBuffer("\xEF\xBB", 2, "short"), 0);
    // loadBuffer leaves one value on the stack either way, here the error message and below the
    // compiled empty chunk; the caller has to remove it.
    lua_pop(state(), 1);
    EXPECT_EQ(host->loadBuffer("", 0, nullptr), 0);
    lua_pop(state(), 1);
}

TEST_F(HostTest, RunBufferReportsErrorsToTheLogOrToAlert) {
    EXPECT_FALSE(run("x = = 1", "broken.lua"));
    EXPECT_EQ(takeLog(), "broken.lua(1) : unexpected symbol near '='\n");
    EXPECT_FALSE(run("error('boom')", "raise.lua"));
    EXPECT_EQ(takeLog(), "raise.lua(1) : boom\n");
    EXPECT_FALSE(run("error({})", "table.lua"));
    EXPECT_EQ(takeLog(), "(error object is not a string)");

    // Once a script defines _ALERT, the function gets the error instead of the log, and in Lua's
    // own form, before any rewriting of the location.
    run("function _ALERT(m) alerted = m end");
    EXPECT_FALSE(run("error('to alert')", "alert.lua"));
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(eval("alerted"), "[string \"alert.lua\"]:1: to alert");
    // When _ALERT itself fails, its error is logged and the first one, 'again', is not. Level 0
    // keeps error() from adding a location, so the text arrives bare.
    run("function _ALERT(m) error('inside alert', 0) end");
    EXPECT_FALSE(run("error('again')", "alert.lua"));
    EXPECT_EQ(takeLog(), "inside alert");
    EXPECT_EQ(lua_gettop(state()), 0);
}

// The last argument names a global table that serves as the chunk's environment and is created if
// absent. Assignments land in it, while reads of names it lacks reach the real globals, which is
// how print is found.
TEST_F(HostTest, RunBufferWithEnvironmentKeepsGlobalsApart) {
    const std::string code = "own = 5; seen = print ~= nil";
    EXPECT_TRUE(host->runBuffer(code.data(), code.size(), "env", "Mod"));
    EXPECT_EQ(eval("own"), "nil");
    EXPECT_EQ(eval("Mod.own"), "5");
    EXPECT_EQ(eval("Mod.seen"), "true");
    // An existing table is used as it is.
    const std::string second = "again = own";
    EXPECT_TRUE(host->runBuffer(second.data(), second.size(), "env", "Mod"));
    EXPECT_EQ(eval("Mod.again"), "5");
}

// The last two numbers of a call count the arguments and the results. Slot 3 starts at 77 so that
// a slot left alone for nil can be told from an overwritten one.
TEST_F(HostTest, CallFunctionFillsResultsByLuaType) {
    run("function results() return true, 3, 'text', nil end");
    ScriptCallFrame frame;
    frame.results[3].setInt(77);
    ASSERT_TRUE(host->callFunction("results", nullptr, &frame, 0, 4));
    EXPECT_EQ(frame.results[0].type, ScriptTypeBoolean);
    EXPECT_TRUE(frame.results[0].boolValue);
    EXPECT_EQ(frame.results[1].type, ScriptTypeFloat); // whole numbers arrive as floats
    EXPECT_EQ(frame.results[1].floatValue, 3.0f);
    ASSERT_EQ(frame.results[2].type, ScriptTypeString);
    EXPECT_STREQ(frame.results[2].string, "text");
    // A string result belongs to the caller, who releases it as an array.
    delete[] frame.results[2].string;
    EXPECT_EQ(frame.results[3].type, ScriptTypeInteger); // nil leaves the slot as it was
    EXPECT_EQ(frame.results[3].intValue, 77);
    EXPECT_EQ(lua_gettop(state()), 0);
}

// 4294967295 is the largest 32-bit unsigned value. A float with its 24 significant bits would
// round it to 4294967296, so the number must not pass through one in either direction.
TEST_F(HostTest, CallFunctionKeepsLargeNumbersExact) {
    run("function echo(a) return a end");
    ScriptCallFrame frame;
    frame.args[0].setNumber(4294967295.0);
    ASSERT_TRUE(host->callFunction("echo", nullptr, &frame, 1, 1));
    EXPECT_EQ(frame.results[0].getUInt(), 4294967295u);
}

// For a dotted name the table is passed as self in front of the arguments, and the caller's count
// leaves it out: one argument, 4, gives 10 * 4 = 40.
TEST_F(HostTest, CallFunctionPassesArgumentsAndSelf) {
    run("Obj = { factor = 10 }\n"
        "function Obj.scale(self, v) return self.factor * v end\n"
        "Deep = { ['x.y'] = function(self) return self == Deep end }");
    ScriptCallFrame frame;
    frame.args[0].setInt(4);
    ASSERT_TRUE(host->callFunction("Obj.scale", nullptr, &frame, 1, 1));
    EXPECT_EQ(frame.results[0].floatValue, 40.0f);
    // Three parts: the field named by the last two in the table named by the first.
    ASSERT_TRUE(host->callFunction("Deep.x.y", nullptr, &frame, 0, 1));
    EXPECT_EQ(frame.results[0].type, ScriptTypeBoolean);
    EXPECT_TRUE(frame.results[0].boolValue);

    lua_getglobal(state(), "Obj");
    // luaL_ref takes the table off the stack and returns its registry key. With a reference, the
    // name is looked up in that table, which also becomes self: 10 * 2 = 20.
    i32 reference = luaL_ref(state(), LUA_REGISTRYINDEX);
    frame.args[0].setInt(2);
    ASSERT_TRUE(host->callFunction("scale", &reference, &frame, 1, 1));
    EXPECT_EQ(frame.results[0].floatValue, 20.0f);
    luaL_unref(state(), LUA_REGISTRYINDEX, reference);
    EXPECT_EQ(lua_gettop(state()), 0);
}

// Covers an absent global, a global that is no function, a table without the field, and dotted
// names that start at a number or at nil. All give false without a log line, so callers can try
// optional functions; the last function name is recorded even then.
TEST_F(HostTest, CallFunctionOfMissingFunctionsIsQuietlyFalse) {
    run("notAFunction = 3; T = {}; U = 5");
    const char* const names[] = {"missing", "notAFunction", "T.missing", "U.f", "Nope.f"};
    ScriptCallFrame frame;
    for (const char* name : names) {
        EXPECT_FALSE(host->callFunction(name, nullptr, &frame, 0, 0)) << name;
        EXPECT_EQ(host->getLastFunctionName(), name);
    }
    lua_newtable(state());
    lua_pop(state(), 1);
    lua_pushnumber(state(), 1);
    i32 notATable = luaL_ref(state(), LUA_REGISTRYINDEX);
    EXPECT_FALSE(host->callFunction("f", &notATable, &frame, 0, 0));
    luaL_unref(state(), LUA_REGISTRYINDEX, notATable);
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(lua_gettop(state()), 0);
}

// Looking the function up runs the __index metamethods of the tables on the way (a class
// table behind an object, a strict global table); one that raises an error fails the call
// like an error of the function, and the host goes on.
TEST_F(HostTest, CallFunctionLookupErrorsFailTheCall) {
    run("Class = { scale = function(self, v) return 3 * v end }\n"
        "Object = setmetatable({}, { __index = Class })\n"
        "Hostile = setmetatable({}, { __index = function(_, key) error('no ' .. key) end })");
    ScriptCallFrame frame;
    frame.args[0].setInt(2);
    ASSERT_TRUE(host->callFunction("Object.scale", nullptr, &frame, 1, 1));
    EXPECT_EQ(frame.results[0].floatValue, 6.0f);
    lua_getglobal(state(), "Hostile");
    i32 reference = luaL_ref(state(), LUA_REGISTRYINDEX);
    EXPECT_FALSE(host->callFunction("scale", &reference, &frame, 1, 1));
    // test(3) is the line where the metamethod was written, the third of the chunk above; the name
    // that was asked for stands in the line before.
    EXPECT_EQ(takeLog(), "Error: LUA running function 'scale'\ntest(3) : no scale\n");
    luaL_unref(state(), LUA_REGISTRYINDEX, reference);
    EXPECT_FALSE(host->callFunction("Hostile.f", nullptr, &frame, 0, 0));
    EXPECT_EQ(takeLog(), "Error: LUA running function 'Hostile.f'\ntest(3) : no f\n");
    // From here on, reading an undefined global raises an error, which turns the quiet false for a
    // missing function into a logged failure.
    run("setmetatable(_G, { __index = function(_, key) error('undefined ' .. key) end })");
    EXPECT_FALSE(host->callFunction("missing", nullptr, &frame, 0, 0));
    EXPECT_EQ(takeLog(), "Error: LUA running function 'missing'\ntest(1) : undefined missing\n");
    // Fields that are present never reach __index, through any path of the name.
    run("function present() return 7 end\n"
        "rawset(Hostile, 'f', function(self) return self == Hostile end)");
    EXPECT_TRUE(host->callFunction("present", nullptr, &frame, 0, 1));
    EXPECT_EQ(frame.results[0].floatValue, 7.0f);
    EXPECT_TRUE(host->callFunction("Hostile.f", nullptr, &frame, 0, 1));
    EXPECT_TRUE(frame.results[0].boolValue);
    lua_getglobal(state(), "Hostile");
    reference = luaL_ref(state(), LUA_REGISTRYINDEX);
    EXPECT_TRUE(host->callFunction("f", &reference, &frame, 0, 1));
    EXPECT_TRUE(frame.results[0].boolValue);
    luaL_unref(state(), LUA_REGISTRYINDEX, reference);
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(lua_gettop(state()), 0);
    EXPECT_EQ(eval("1 + 1"), "2");
}

// The message after the "Error: LUA running function" line is the text the stock lua5.1
// interpreter gives for the same error, with the chunk location rewritten.
TEST_F(HostTest, CallFunctionErrorMatchesTheStockInterpreter) {
    const std::string code = "T = {}\nfunction T.fail(self)\n  local t = nil\n  return t.x\nend\n"
                             "function plain() error('custom text') end\n";
    // The host passes T as self for a dotted name, so the reference script has to spell the call
    // as T.fail(T).
    const struct {
        const char* call;
        const char* luaCall;
    } cases[] = {{"T.fail", "T.fail(T)"}, {"plain", "plain()"}};
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    TempDir::write(dir.path("game.lua"), code);
    ASSERT_TRUE(run(code, "game.lua"));
    for (const auto& c : cases) {
        // loadstring with an explicit chunk name yields locations in the [string "..."] form that
        // the host's chunks have; loading by path would show the path. pcall returns false and the
        // message, of which select(2, ...) keeps the message.
        const std::string script = "local f = io.open('" + dir.path("game.lua") +
                                   "') assert(loadstring(f:read('*a'), 'game.lua'))() "
                                   "io.write(select(2, pcall(function() " +
                                   c.luaCall + " end)))";
        TempDir::write(dir.path("reference.lua"), script);
        const CommandResult expected = runCommand("lua5.1 " + dir.path("reference.lua"));
        ASSERT_EQ(expected.exitCode, 0);
        ScriptCallFrame frame;
        EXPECT_FALSE(host->callFunction(c.call, nullptr, &frame, 0, 1));
        const std::string logged = takeLog();
        EXPECT_EQ(logged, std::string("Error: LUA running function '") + c.call + "'\n" +
                              LuaScriptSystem::formatErrorMessage(expected.text()));
        // The expected text went through formatErrorMessage as well, so the comparison above would
        // hold even if no location were rewritten. This check shows that one was.
        EXPECT_NE(logged.find("'\ngame.lua("), std::string::npos) << logged;
        EXPECT_EQ(lua_gettop(state()), 0);
    }
}

// A function that fails in every frame is written once; how often it failed again with the
// same error follows when it fails otherwise, runs through, or the host ends. Each function
// keeps its own count.
TEST_F(HostTest, CallErrorsThatRepeatAreWrittenOnceWithTheirCount) {
    run("calls = 0\n"
        "function frame(mode)\n"
        "  calls = calls + 1\n"
        "  if mode == 'same' then error('same') end\n"
        "  if mode == 'changing' then error('call ' .. calls) end\n"
        "end\n"
        "function other() error('same') end\n",
        "game.lua");
    const auto call = [&](const char* name, const char* mode, int times) {
        for (int i = 0; i < times; ++i) {
            ScriptCallFrame frame;
            frame.args[0].setString(mode);
            host->callFunction(name, nullptr, &frame, 1, 0);
        }
        return takeLog();
    };
    const std::string same = "Error: LUA running function 'frame'\ngame.lua(4) : same\n";
    EXPECT_EQ(call("frame", "same", 3), same);
    EXPECT_EQ(call("other", "", 2), "Error: LUA running function 'other'\ngame.lua(7) : same\n");
    // The first three calls left two repeats uncounted in the log and this makes three; failures
    // of other() in between do not end the series. The first good call below then writes the 3,
    // and the second adds nothing.
    EXPECT_EQ(call("frame", "same", 1), "");
    EXPECT_EQ(call("frame", "ok", 2),
              "Error: LUA running function 'frame' failed 3 more times with the same error\n");
    EXPECT_EQ(call("frame", "same", 1), same);
    // Seven calls came before, so these fail with 'call 8' and 'call 9': two different texts, both
    // written. The single 'same' ahead of them had no repeat, so no count line appears.
    EXPECT_EQ(call("frame", "changing", 2),
              "Error: LUA running function 'frame'\ngame.lua(5) : call 8\n"
              "Error: LUA running function 'frame'\ngame.lua(5) : call 9\n");
    EXPECT_EQ(call("frame", "same", 2), same);
    EXPECT_EQ(eval("calls"), "11");
    // Deleting the host writes the open counts: one repeat of frame() from the two calls above,
    // one of other() from the start. The pointer is cleared because the fixture still holds it.
    delete host;
    host = nullptr;
    EXPECT_EQ(takeLog(),
              "Error: LUA running function 'frame' failed 1 more time with the same error\n"
              "Error: LUA running function 'other' failed 1 more time with the same error\n");
}

TEST_F(HostTest, ScriptsCannotLoadPrecompiledChunks) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    addOwnedFolder(dir.path("")); // scripts read files only inside the program's folders
    const std::string source = dir.path("chunk.lua");
    const std::string compiled = dir.path("chunk.luc");
    TempDir::write(source, "chunkRan = true\nreturn 42\n");
    ASSERT_EQ(runCommand("luac5.1 -o " + compiled + " " + source).exitCode, 0);
    const std::string binary = TempDir::read(compiled);
    // A precompiled Lua chunk starts with ESC and "Lua"; without this check, the refusals below
    // might be tested on something else.
    ASSERT_EQ(binary.substr(0, 4), "\x1bLua");
    // Pushed with its length, since the chunk can contain zero bytes and lua_pushstring would stop
    // at the first.
    lua_pushlstring(state(), binary.data(), binary.size());
    lua_setglobal(state(), "binary");
    lua_pushstring(state(), compiled.c_str());
    lua_setglobal(state(), "compiledPath");
    lua_pushstring(state(), source.c_str());
    lua_setglobal(state(), "sourcePath");

    // dofile raises its error and so needs pcall; the others return nil and the message. The
    // load() case has to stay last, because its reader sets binary to nil to end the chunk on a
    // further call.
    const char* const refused[] = {
        "select(2, loadstring(binary))",
        "select(2, loadfile(compiledPath))",
        "select(2, pcall(dofile, compiledPath))",
        "select(2, load(function() local b = binary; binary2 = b; binary = nil; return b end))",
    };
    for (const char* expression : refused)
        EXPECT_EQ(eval(expression), "attempt to load a binary chunk") << expression;
    // Has to come before the dofile below, which runs the source and sets chunkRan.
    EXPECT_EQ(eval("chunkRan"), "nil");

    // Text chunks load as before.
    EXPECT_EQ(eval("dofile(sourcePath)"), "42");
    EXPECT_EQ(eval("loadfile(sourcePath)()"), "42");
    EXPECT_EQ(eval("loadstring('return 1 + 1')()"), "2");
    EXPECT_EQ(eval("select(2, loadfile('" + dir.path("nonexistent.lua") + "'))"),
              "cannot open " + dir.path("nonexistent.lua") + ": No such file or directory");
    EXPECT_EQ(eval("(function() local n = 0; return load(function() n = n + 1; "
                   "if n == 1 then return 'return 7' end end)() end)()"),
              "7");
}

TEST_F(HostTest, PrintCallStackNamesEachLevelsCallee) {
    // A lambda that captures cannot be converted to a lua_CFunction, so the callback reaches the
    // host through a static.
    static LuaScriptSystem* current;
    current = host;
    lua_register(state(), "report", [](lua_State* L) {
        current->printCallStack("report", L);
        return 0;
    });
    run("local function inner()\n  report()\nend\nfunction outer()\n  inner()\nend\nouter()\n",
        "stack.lua");
    EXPECT_EQ(takeLog(), "Call Stack:\n"
                         "  stack.lua(2) : report\n"
                         "  stack.lua(5) : inner\n"
                         "  stack.lua(7) : outer\n");
}

TEST(HostDeathTest, AnyEntryWhileYieldedEndsTheProgram) {
    // This style starts the test program anew for the child. A plain fork would carry over just
    // the calling thread, along with locks that other threads might hold.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // EXPECT_DEATH matches what the child writes to stderr, so a sink sends the log there. The
    // window is opened and not closed, so runBuffer() enters the host while the state is lent to
    // the collector.
    EXPECT_DEATH(
        {
            struct StderrSink : ILogSink {
                void write(const char* text) override { fputs(text, stderr); }
            } sink;
            Log::getInstance().addSink(&sink);
            LuaScriptSystem host;
            host.beginCollectorWindow();
            host.runBuffer("x = 1", 5, "x", nullptr);
        },
        "Seriously Fatal Error: LuaScriptSystem called while in yielded state\n");
}
