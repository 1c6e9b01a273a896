#pragma once

// Every name of the script interface as the running host has bound it, read from the
// script globals themselves (so a name registered later is swept too), and calls of each
// with tables of hostile arguments.

#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/api/ScriptApi.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

enum class EntryKind { Global, Method, Constructor, TableCreate, TableMethod, Plain };

struct ScriptEntry {
    EntryKind kind;
    std::string name;          // the global's name, or the field's in its table
    std::string table;         // the table that holds a table entry
    std::string className;     // constructors and table entries: the class made or called
    std::vector<u32> argTypes; // declared codes; a method's object is not counted
    std::vector<const ScriptClass*> classes; // methods: the entity classes holding one
};

// The entry binding of the C function at index when this host bound it, else null.
inline const LuaScriptSystem::EntryBinding* hostBinding(lua_State* L, int index,
                                                        const LuaScriptSystem& host) {
    if (!lua_iscfunction(L, index) || lua_getupvalue(L, index, 1) == nullptr) return nullptr;
    const void* const upvalue =
        lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    const auto* const binding = static_cast<const LuaScriptSystem::EntryBinding*>(upvalue);
    return binding != nullptr && binding->host == &host ? binding : nullptr;
}

inline std::vector<u32> declaredArgs(const Method& method) {
    return std::vector<u32>(method.argTypes, method.argTypes + method.numArgs);
}

// Entity classes holding a Method of the name, and the declared codes of that Method.
inline void findMethodClasses(ScriptEntry& entry) {
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        const ScriptClass* const scriptClass =
            ScriptClassRegistry::getInstance().findClass(desc.name);
        const Method* const method =
            scriptClass != nullptr && !desc.tableObject ? scriptClass->findMethod(entry.name)
                                                        : nullptr;
        if (method == nullptr) continue;
        entry.classes.push_back(scriptClass);
        entry.argTypes = declaredArgs(*method);
    }
}

// Functions whose declared arguments are unknown (constructors, plain C functions) are
// called with this many.
constexpr u32 UndeclaredArgs = 4;

inline ScriptEntry classifyEntry(lua_State* L, const LuaScriptSystem::EntryBinding& binding,
                                 const std::string& key, const std::string& table) {
    const lua_CFunction function = lua_tocfunction(L, -1);
    ScriptEntry entry{EntryKind::Plain, key, table, {}, std::vector<u32>(UndeclaredArgs, 0), {}};
    if (function == &LuaScriptSystem::globalEntry && binding.method != nullptr) {
        entry.kind = EntryKind::Global;
        entry.argTypes = declaredArgs(*binding.method);
    } else if (function == &LuaScriptSystem::methodEntry) {
        entry.kind = EntryKind::Method;
        entry.argTypes.clear();
        findMethodClasses(entry);
    } else if (function == &LuaScriptSystem::createEntry) {
        entry.kind = EntryKind::Constructor;
        entry.className = binding.name;
    } else if (function == &LuaScriptSystem::tableCreateEntry) {
        entry.kind = EntryKind::TableCreate;
        entry.className = table;
    } else if (function == &LuaScriptSystem::tableMethodEntry) {
        entry.kind = EntryKind::TableMethod;
        entry.className = table;
        const ScriptClass* const scriptClass = ScriptClassRegistry::getInstance().findClass(table);
        const Method* const method =
            scriptClass != nullptr ? scriptClass->findMethod(binding.name) : nullptr;
        if (method != nullptr) entry.argTypes = declaredArgs(*method);
    }
    return entry;
}

// The host's functions in the table on top of the stack (the globals when table is empty).
inline void collectEntries(LuaScriptSystem& host, const std::string& table,
                           std::vector<ScriptEntry>& entries) {
    lua_State* const L = host.getState();
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string key = lua_tostring(L, -2);
            if (const auto* binding = hostBinding(L, -1, host)) {
                ScriptEntry entry = classifyEntry(L, *binding, key, table);
                // A global function that a script keeps in a table of its own is swept
                // as the global.
                const bool boundAsGlobal = entry.kind == EntryKind::Global ||
                                           entry.kind == EntryKind::Method ||
                                           entry.kind == EntryKind::Constructor;
                if (table.empty() || !boundAsGlobal) entries.push_back(std::move(entry));
            }
            else if (table.empty() && lua_istable(L, -1) && key != "_G")
                collectEntries(host, key, entries);
        }
        lua_pop(L, 1);
    }
}

// Every function the host bound, in the globals and in global tables, sorted by name.
inline std::vector<ScriptEntry> listScriptEntries(LuaScriptSystem& host) {
    std::vector<ScriptEntry> entries;
    lua_pushvalue(host.getState(), LUA_GLOBALSINDEX);
    collectEntries(host, "", entries);
    lua_pop(host.getState(), 1);
    std::sort(entries.begin(), entries.end(), [](const ScriptEntry& a, const ScriptEntry& b) {
        return a.table + "." + a.name < b.table + "." + b.name;
    });
    return entries;
}

// One argument value pushed onto the script stack.
struct ArgumentValue {
    std::string label;
    std::function<void(lua_State*)> push;
    bool namesId = false; // a number that names an id (wrapped to 32 bits) where one is read
};

inline ArgumentValue numberValue(const std::string& label, lua_Number number) {
    // NaN, the infinities and numbers beyond +-2^63 stand for no integer.
    const bool namesId = std::fabs(number) < 9223372036854775808.0;
    return {label, [number](lua_State* L) { lua_pushnumber(L, number); }, namesId};
}

inline ArgumentValue stringValue(const std::string& label, const std::string& text) {
    return {label, [text](lua_State* L) { lua_pushlstring(L, text.data(), text.size()); }};
}

// A value held in the script registry under reference (a table-class object, a function).
inline ArgumentValue registryValue(const std::string& label, int reference) {
    return {label, [reference](lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, reference); }};
}

// Values that no function expects where it gets them: every kind, numbers at the edges of
// the conversions, and strings and tables of every size that matters.
inline std::vector<ArgumentValue> hostileValues(lua_State* L) {
    std::vector<ArgumentValue> values = {
        {"nil", [](lua_State* S) { lua_pushnil(S); }},
        {"false", [](lua_State* S) { lua_pushboolean(S, 0); }},
        {"true", [](lua_State* S) { lua_pushboolean(S, 1); }},
        numberValue("0", 0),
        numberValue("-1", -1),
        numberValue("0.5", 0.5),
        numberValue("nan", std::nan("")),
        numberValue("inf", HUGE_VAL),
        numberValue("-inf", -HUGE_VAL),
        numberValue("2^31", 2147483648.0),
        numberValue("2^32", 4294967296.0),
        numberValue("2^53", 9007199254740992.0),
        numberValue("-2^31-1", -2147483649.0),
        numberValue("-2^53", -9007199254740992.0),
        numberValue("2^32-1", 4294967295.0),
        numberValue("1e300", 1e300),
        numberValue("-1e-300", -1e-300),
        stringValue("\"\"", ""),
        stringValue("\"7\"", "7"),
        stringValue("\"-1\"", "-1"),
        stringValue("1 MiB string", std::string(1 << 20, 'x')),
        stringValue("string with NUL", std::string("a\0b", 3)),
        {"{}", [](lua_State* S) { lua_newtable(S); }},
        {"{1, 2, 3}",
         [](lua_State* S) {
             lua_createtable(S, 3, 0);
             for (int i = 1; i <= 3; ++i) {
                 lua_pushnumber(S, i);
                 lua_rawseti(S, -2, i);
             }
         }},
    };
    const char* const made[][2] = {
        {"function", "return function() error('called') end"},
        {"coroutine", "return coroutine.create(function() end)"},
        {"userdata", "return newproxy(true)"},
        {"table with erroring metatable",
         "return setmetatable({}, {__index = function() error('index') end, "
         "__tostring = function() error('tostring') end})"},
    };
    for (const auto& [label, code] : made) {
        luaL_loadstring(L, code);
        lua_call(L, 0, 1);
        values.push_back(registryValue(label, luaL_ref(L, LUA_REGISTRYINDEX)));
    }
    return values;
}

// The value a function is meant to get for a declared code, where the sweep puts it
// beside a hostile one.
inline void pushPlainValue(lua_State* L, u32 code) {
    switch (code) {
    case ScriptTypeBoolean: lua_pushboolean(L, 1); break;
    case ScriptTypeString:
    case ScriptTypeOwnedString: lua_pushstring(L, "sweep"); break;
    case ScriptTypeReference: lua_newtable(L); break;
    case ScriptTypePointer: lua_pushnil(L); break;
    default: lua_pushnumber(L, 1); break;
    }
}

// The number of entries in the script registry, as a leak of references shows.
inline size_t registrySize(lua_State* L) {
    size_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        ++count;
        lua_pop(L, 1);
    }
    return count;
}
