#include "ScriptTestFixture.h"

#include "base/script/ScriptCallFrame.h"
#include "base/script/ScriptFunctionReference.h"

using FunctionReferenceTest = ScriptTest;

// The function found at the start is the one every call reaches, with its table as self,
// even after the script replaces the global or the table's field.
TEST_F(FunctionReferenceTest, CallsTheFunctionFoundWhenItWasMade) {
    run("calls = 0\n"
        "function onEntry(v) calls = calls + v; return v * 2 end\n"
        "List = { factor = 3 }\n"
        "function List.scale(self, v) return self.factor * v end");
    const ScriptFunctionReference global(host, "onEntry", nullptr);
    const ScriptFunctionReference dotted(host, "List.scale", nullptr);
    lua_getglobal(state(), "List");
    i32 table = luaL_ref(state(), LUA_REGISTRYINDEX);
    const ScriptFunctionReference inTable(host, "scale", &table);
    luaL_unref(state(), LUA_REGISTRYINDEX, table);
    run("onEntry = nil; List.scale = nil; List = nil");

    ScriptCallFrame frame;
    frame.args[0].setInt(5);
    ASSERT_TRUE(global.call(&frame, 1, 1));
    EXPECT_EQ(frame.results[0].floatValue, 10.0f);
    EXPECT_EQ(host->getLastFunctionName(), "onEntry");
    ASSERT_TRUE(dotted.call(&frame, 1, 1));
    EXPECT_EQ(frame.results[0].floatValue, 15.0f);
    ASSERT_TRUE(inTable.call(&frame, 1, 1));
    EXPECT_EQ(frame.results[0].floatValue, 15.0f);
    EXPECT_EQ(eval("calls"), "5");
    EXPECT_EQ(lua_gettop(state()), 0);
}

TEST_F(FunctionReferenceTest, MissingFunctionsAndErrorsFailTheCalls) {
    run("notAFunction = 1\n"
        "function fails() error('broken') end");
    ScriptCallFrame frame;
    for (const char* name : {"missing", "notAFunction", "Nope.f", ""}) {
        const ScriptFunctionReference missing(host, name, nullptr);
        EXPECT_FALSE(missing.isValid()) << name;
        EXPECT_FALSE(missing.call(&frame, 0, 0)) << name;
    }
    const ScriptFunctionReference noHost(nullptr, "fails", nullptr);
    EXPECT_FALSE(noHost.call(&frame, 0, 0));
    EXPECT_EQ(takeLog(), "");

    const ScriptFunctionReference failing(host, "fails", nullptr);
    EXPECT_FALSE(failing.call(&frame, 0, 0));
    EXPECT_EQ(takeLog(), "Error: LUA running function 'fails'\ntest(2) : broken\n");
    EXPECT_EQ(lua_gettop(state()), 0);
}

// The registry slots go with the reference: a function only it still held is collected.
TEST_F(FunctionReferenceTest, ReleasesTheFunctionAndTableWhenItGoes) {
    run("Holder = { f = function(self) end }\n"
        "watch = setmetatable({ Holder }, { __mode = 'v' })");
    {
        const ScriptFunctionReference reference(host, "Holder.f", nullptr);
        run("Holder = nil; collectgarbage('collect')");
        EXPECT_EQ(eval("watch[1] ~= nil"), "true");
    }
    run("collectgarbage('collect')");
    EXPECT_EQ(eval("watch[1] == nil"), "true");
}
