/*
 * Checks a C++ handle on a Lua function, from the lookup by plain name, dotted name or table
 * reference to the release in its destructor. A call goes either through a ScriptCallFrame or,
 * after one reservation, through begin, the pushes and invoke. Failures come back as false; a
 * script error is also logged, while a function that was not found stays silent. A stack height of
 * zero afterwards shows that nothing was left behind.
 */
#include "ScriptTestFixture.h"

#include "base/script/ScriptCallFrame.h"
#include "base/script/ScriptFunctionReference.h"

#include <string_view>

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
    // Released at once, so the call through inTable works only if the reference holds the table on
    // its own.
    luaL_unref(state(), LUA_REGISTRYINDEX, table);
    run("onEntry = nil; List.scale = nil; List = nil");

    ScriptCallFrame frame;
    frame.args[0].setInt(5);
    // onEntry adds 5 to calls and returns 10. The same frame then serves List.scale, where 3 * 5 =
    // 15 shows that self still carried factor.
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
    // A missing global, a number and a field of a missing table are all refused at construction,
    // and none of them is logged.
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
    // Lua's error function adds the chunk name and line, so the 2 is the line of fails in the
    // script above.
    EXPECT_EQ(takeLog(), "Error: LUA running function 'fails'\ntest(2) : broken\n");
    EXPECT_EQ(lua_gettop(state()), 0);
}

// The registry slots go with the reference: a function only it still held is collected.
TEST_F(FunctionReferenceTest, ReleasesTheFunctionAndTableWhenItGoes) {
    run("Holder = { f = function(self) end }\n"
        "watch = setmetatable({ Holder }, { __mode = 'v' })");
    {
        // watch holds the table weakly, so once Holder is cleared only this reference keeps it
        // alive.
        const ScriptFunctionReference reference(host, "Holder.f", nullptr);
        run("Holder = nil; collectgarbage('collect')");
        EXPECT_EQ(eval("watch[1] ~= nil"), "true");
    }
    run("collectgarbage('collect')");
    EXPECT_EQ(eval("watch[1] == nil"), "true");
}

// Calls with their arguments pushed one by one: self first for a table's function, the
// stack back where it was after each, failures logged; nothing without a reservation.
TEST_F(FunctionReferenceTest, PushedCallsPassSelfAndLeaveTheStackAsItWas) {
    run("List = { items = {} }\n"
        "function List.add(self, n, text, flag)\n"
        "    if n < 0 then error('negative') end\n"
        "    table.insert(self.items, n .. text .. tostring(flag))\n"
        "end");
    ScriptFunctionReference add(host, "List.add", nullptr);
    EXPECT_FALSE(add.begin());
    // One reservation serves all the rounds below, including the one after a failed call. Self is
    // not counted in the 3.
    ASSERT_TRUE(add.reserve(3));
    const struct {
        f64 n;
        std::string_view text;
        bool flag;
        bool succeeds;
    } cases[] = {{1, "ab", true, true},
                 {-1, "b", false, false},
                 {4294967295.0, std::string_view("c\0d", 3), false, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(add.begin());
        add.pushNumber(c.n);
        // The length goes along with the pointer, so c, NUL, d arrives as three characters instead
        // of ending at the NUL.
        add.pushText(c.text.data(), c.text.size());
        add.pushBool(c.flag);
        EXPECT_EQ(add.invoke(3), c.succeeds);
        EXPECT_EQ(lua_gettop(state()), 0);
        EXPECT_EQ(host->getLastFunctionName(), "List.add");
    }
    // The failed call stops before its insert, which leaves two items. The second has 10 digits, 3
    // text characters and the 5 letters of false, 18 in all.
    EXPECT_EQ(eval("#List.items .. ' ' .. List.items[1] .. ' ' .. #List.items[2]"),
              "2 1abtrue 18");
    EXPECT_EQ(takeLog(), "Error: LUA running function 'List.add'\ntest(3) : negative\n");

    ScriptFunctionReference missing(host, "missing", nullptr);
    EXPECT_FALSE(missing.reserve(3));
    EXPECT_FALSE(missing.begin());
}
