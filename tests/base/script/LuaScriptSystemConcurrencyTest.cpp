#include "base/script/LuaScriptSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

bool run(LuaScriptSystem& host, const std::string& code) {
    return host.runBuffer(code.data(), code.size(), "gc", nullptr);
}

int memoryKiB(LuaScriptSystem& host) {
    return lua_gc(host.getState(), LUA_GCCOUNT, 0);
}

// One frame of the main loop: the state belongs to the collector while the scene renders.
void renderFrame(LuaScriptSystem& host) {
    host.beginCollectorWindow();
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    host.endCollectorWindow();
}

} // namespace

TEST(LuaScriptSystemConcurrency, CollectorFreesGarbageDuringTheWindow) {
    LuaScriptSystem host;
    // Only the collector thread collects: the automatic collector is stopped.
    ASSERT_TRUE(run(host, "collectgarbage('stop') "
                          "for i = 1, 20000 do local t = { i, tostring(i) } end"));
    const int before = memoryKiB(host);
    for (int frame = 0; frame < 20000 && memoryKiB(host) > before / 2; ++frame) {
        renderFrame(host);
        ASSERT_TRUE(run(host, "local t = {} for i = 1, 10 do t[i] = {} end"));
    }
    EXPECT_LE(memoryKiB(host), before / 2);
}

// A canary object whose finaliser counts the cycles that complete and sets out the next
// canary: on a heap that makes no garbage, a window that stepped on after a completed cycle
// would start cycle after cycle for all of its time. Each window completes at most one, however
// long the scene takes to render and however busy the machine is.
TEST(LuaScriptSystemConcurrency, AWindowEndsWithTheCycleItCompletes) {
    LuaScriptSystem host;
    ASSERT_TRUE(run(host, "collectgarbage('stop') cycles = 0 "
                          "local function canary() "
                          "  local c = newproxy(true) "
                          "  getmetatable(c).__gc = function() cycles = cycles + 1 canary() end "
                          "end "
                          "canary()"));
    const auto cycles = [&host] {
        lua_getfield(host.getState(), LUA_GLOBALSINDEX, "cycles");
        const int count = static_cast<int>(lua_tointeger(host.getState(), -1));
        lua_pop(host.getState(), 1);
        return count;
    };
    int windows = 0;
    for (; windows < 500 && cycles() < 3; ++windows) {
        host.beginCollectorWindow();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a slow scene
        host.endCollectorWindow();
    }
    EXPECT_GE(cycles(), 3);
    EXPECT_LE(cycles(), windows);
}

TEST(LuaScriptSystemConcurrency, HostsComeAndGoWithTheirCollectorThreads) {
    for (int i = 0; i < 20; ++i) {
        LuaScriptSystem host;
        if (i % 2 == 0) renderFrame(host);
        ASSERT_TRUE(run(host, "x = {}"));
    }
}
