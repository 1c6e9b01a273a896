/*
 * Lets a test observe script callbacks from C++ and build settings in memory. The Lua chunk
 * defines recording functions and a global table of call lines. Once a host has run it, C++ code
 * passes the callback names to the code under test and later drains the lines, in call order. The
 * settings document is built separately and needs no Lua state.
 */
#pragma once

// Shared by the master-server client tests: script callbacks that record their calls, and
// settings documents.

#include "base/core/DomXMLFile.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/MasterServerManager.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// Every callback appends one line to `calls`: its name and its arguments (tables as
// {a,b}).
inline constexpr char RecordingCallbacks[] = R"(
calls = {}
local function record(name)
    return function(...)
        local parts = {name}
        for i = 1, select('#', ...) do
            local v = select(i, ...)
            if type(v) == 'table' then
                local items = {}
                for k = 1, #v do items[k] = tostring(v[k]) end
                v = '{' .. table.concat(items, ',') .. '}'
            end
            parts[#parts + 1] = tostring(v)
        end
        calls[#calls + 1] = table.concat(parts, ' ')
    end
end
-- Callbacks prefix0 .. prefix9 (and prefixSuccess, prefixFailure) for a client.
function recordCallbacks(prefix)
    for i = 0, 9 do _G[prefix .. i] = record(prefix .. i) end
    _G[prefix .. 'Success'] = record(prefix .. 'Success')
    _G[prefix .. 'Failure'] = record(prefix .. 'Failure')
end
recordCallbacks('cb')
onSuccess = record('success')
onFailure = record('failure')
)";

// The names match the functions recordCallbacks(prefix) defines, so callbackNames("cb")[3] is
// "cb3". Use a prefix the script has already recorded.
inline std::array<std::string, MasterServerManager::CallbackCount> callbackNames(
    const std::string& prefix) {
    std::array<std::string, MasterServerManager::CallbackCount> names;
    for (u32 i = 0; i < names.size(); ++i)
        names[i] = prefix + std::to_string(i);
    return names;
}

// The callback lines since the last call.
inline std::vector<std::string> takeCalls(LuaScriptSystem& host) {
    std::vector<std::string> lines;
    lua_State* L = host.getState();
    lua_getglobal(L, "calls");
    for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
        lua_rawgeti(L, -1, i);
        // The string is copied before the pop, because Lua guarantees the pointer only while the
        // value is on the stack.
        lines.push_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // The recorders look up the global by name at each call, so later calls append to this new
    // table.
    lua_newtable(L);
    lua_setglobal(L, "calls");
    return lines;
}

// The argument is inserted as raw XML inside the network element, so it must be well formed and
// already escaped.
inline std::unique_ptr<DomXMLFile> settings(const std::string& network) {
    auto file = std::make_unique<DomXMLFile>("ConfigFile", "game.xml", "game");
    file->parseText(("<game><network>" + network + "</network></game>").c_str(), "game.xml",
                    true, false);
    return file;
}

