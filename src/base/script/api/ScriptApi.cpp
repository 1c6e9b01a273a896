#include "base/script/api/ScriptApi.h"

#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"

#include <cstring>
#include <set>
#include <string_view>

void registerScriptClasses() {
    ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        ScriptClass* const parent =
            desc.parentName != nullptr ? registry.findClass(desc.parentName) : nullptr;
        ScriptClass* const scriptClass =
            new ScriptClass(desc.name, desc.classId, desc.create, parent);
        for (const ScriptApiArea& area : getScriptApiAreas())
            for (const ScriptApiMethod& entry : area.methods)
                if (std::strcmp(entry.className, desc.name) == 0)
                    scriptClass->addMethod(entry.method);
        registry.registerClass(scriptClass);
    }
}

static const ScriptClassDesc* findClassDesc(const char* name) {
    for (const ScriptClassDesc& desc : getScriptClassTable())
        if (std::strcmp(desc.name, name) == 0) return &desc;
    return nullptr;
}

// Entity class methods are globals whose first argument is the entity id; table-object
// class methods are fields of the class table.
static void registerMethod(LuaScriptSystem& host, const ScriptApiMethod& entry,
                           std::set<std::string_view>& boundNames) {
    const ScriptClassDesc* const desc = findClassDesc(entry.className);
    if (desc == nullptr) return;
    if (!desc->tableObject) {
        if (boundNames.insert(entry.method.name).second)
            host.registerCFunction(&LuaScriptSystem::methodEntry, entry.method.name);
        return;
    }
    lua_State* const L = host.getState();
    host.pushGlobal(desc->name);
    host.pushEntry(&LuaScriptSystem::tableMethodEntry, entry.method.name);
    lua_setfield(L, -2, entry.method.name);
    lua_pop(L, 1);
}

void registerScriptFunctions(LuaScriptSystem& host) {
    for (const ScriptApiArea& area : getScriptApiAreas())
        for (const Method& method : area.functions)
            host.registerFunction(&LuaScriptSystem::globalEntry, method);
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        if (desc.tableObject)
            host.registerTable(desc.name, &LuaScriptSystem::tableCreateEntry, desc.gc);
        else if (desc.constructorName != nullptr)
            host.registerCFunction(&LuaScriptSystem::createEntry, desc.constructorName, desc.name);
    }
    std::set<std::string_view> boundNames;
    for (const ScriptApiArea& area : getScriptApiAreas())
        for (const ScriptApiMethod& entry : area.methods)
            registerMethod(host, entry, boundNames);
    for (const ScriptApiArea& area : getScriptApiAreas())
        if (area.registerGlobals != nullptr) area.registerGlobals(host);
}
