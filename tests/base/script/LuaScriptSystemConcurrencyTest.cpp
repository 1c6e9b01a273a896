#include "base/script/LuaScriptSystem.h"

#include <gtest/gtest.h>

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

TEST(LuaScriptSystemConcurrency, HostsComeAndGoWithTheirCollectorThreads) {
    for (int i = 0; i < 20; ++i) {
        LuaScriptSystem host;
        if (i % 2 == 0) renderFrame(host);
        ASSERT_TRUE(run(host, "x = {}"));
    }
}
