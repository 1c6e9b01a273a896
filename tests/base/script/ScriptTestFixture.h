#pragma once

#include "base/script/LuaScriptSystem.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// A fresh script host per test, with the log recorded.
class ScriptTest : public testing::Test {
protected:
    ScriptTest() { startScriptSystem(&host); }
    ~ScriptTest() override { delete host; }

    lua_State* state() const { return host->getState(); }

    bool run(const std::string& code, const char* chunkName = "test") {
        return host->runBuffer(code.data(), code.size(), chunkName, nullptr);
    }

    // Evaluates a Lua expression to text (tostring), "" when it fails.
    std::string eval(const std::string& expression) {
        if (!run("_result = tostring(" + expression + ")")) return "";
        lua_getglobal(state(), "_result");
        std::string text = lua_tostring(state(), -1);
        lua_pop(state(), 1);
        return text;
    }

    std::string takeLog() {
        std::string text = log.joined();
        log.pieces.clear();
        return text;
    }

    RecordingLogSink log;
    LuaScriptSystem* host = nullptr;
};
