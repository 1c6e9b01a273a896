/*
 * Joins the class table with the areas of the script API, first into ScriptClass objects and then
 * into Lua globals. registerScriptClasses builds the registry entries; registerScriptFunctions
 * binds the names that scripts call to shared entry stubs of LuaScriptSystem. Both match area
 * entries to table rows by comparing class names, so an entry whose class name has no row is
 * skipped silently.
 */
#include "base/script/api/ScriptApi.h"

#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/api/ScriptConstantTables.h"

#include <cstring>
#include <set>
#include <string_view>

// The first match in area order wins if two areas name the same class. Null means that no area
// creates objects of it.
static ScriptCreateFunction findCreateFunction(std::span<const ScriptApiArea> areas,
                                               const char* className) {
    for (const ScriptApiArea& area : areas)
        for (const ScriptApiConstructor& constructor : area.constructors)
            if (std::strcmp(constructor.className, className) == 0) return constructor.create;
    return nullptr;
}

void registerScriptClasses(std::span<const ScriptApiArea> areas) {
    ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        // The lookup only finds classes entered in earlier passes, which is why parents must stand
        // first in the table: the row Camera finds TransformGroup because that row was handled
        // before it.
        ScriptClass* const parent =
            desc.parentName != nullptr ? registry.findClass(desc.parentName) : nullptr;
        ScriptClass* const scriptClass =
            new ScriptClass(desc.name, desc.classId, findCreateFunction(areas, desc.name), parent);
        for (const ScriptApiArea& area : areas)
            for (const ScriptApiMethod& entry : area.methods)
                if (std::strcmp(entry.className, desc.name) == 0)
                    scriptClass->addMethod(entry.method);
        // Entered only after its own methods were added, so a later row that names this class as
        // parent gets it complete.
        registry.registerClass(scriptClass);
    }
}

static const ScriptClassDesc* findClassDesc(const char* name) {
    for (const ScriptClassDesc& desc : getScriptClassTable())
        if (std::strcmp(desc.name, name) == 0) return &desc;
    return nullptr;
}

// Entity class methods are globals whose first argument is the entity id; one global per
// name, whatever classes hold it.
static void registerMethodNames(LuaScriptSystem& host, std::span<const ScriptApiArea> areas) {
    // Compares by content, so a name held by two classes is bound once. The views point into the
    // area entries and the name array, which must outlive this call.
    std::set<std::string_view> boundNames;
    const auto bind = [&](const char* name) {
        if (boundNames.insert(name).second)
            host.registerCFunction(&LuaScriptSystem::methodEntry, name);
    };
    for (const ScriptApiArea& area : areas)
        for (const ScriptApiMethod& entry : area.methods) {
            const ScriptClassDesc* const desc = findClassDesc(entry.className);
            // Methods of table-object classes get no global here; registerTableClass puts them in
            // the class's table.
            if (desc != nullptr && !desc->tableObject) bind(entry.method.name);
        }
    for (const char* name : getMethodNamesWithoutMethod())
        bind(name);
}

// A table-object class's methods are fields of its table, reached through its objects.
static void registerTableClass(LuaScriptSystem& host, const ScriptClassDesc& desc,
                               std::span<const ScriptApiArea> areas) {
    host.registerTable(desc.name, &LuaScriptSystem::tableCreateEntry,
                       &LuaScriptSystem::tableObjectGc);
    lua_State* const L = host.getState();
    // The class table stays at the stack top during the loops. Each pushed method moves it to
    // index -2, and lua_setfield pops the method again, so one pop at the end restores the stack.
    host.pushGlobal(desc.name);
    for (const ScriptApiArea& area : areas)
        for (const ScriptApiMethod& entry : area.methods)
            if (std::strcmp(entry.className, desc.name) == 0) {
                host.pushTableMethod(desc.name, entry.method.name);
                lua_setfield(L, -2, entry.method.name);
            }
    lua_pop(L, 1);
}

void registerScriptFunctions(LuaScriptSystem& host, std::span<const ScriptApiArea> areas) {
    for (const ScriptApiArea& area : areas)
        for (const Method& method : area.functions)
            host.registerFunction(&LuaScriptSystem::globalEntry, method);
    registerConstantTable(host, networkConstants);
    registerConstantTable(host, upnpConstants);
    registerMethodNames(host, areas);
    registerConstantTable(host, classIdConstants);
    registerConstantTable(host, fileAccessConstants);
    // A row with neither flag nor constructor name, such as Light, binds nothing here. The row
    // Camera binds the global createCamera and hands the stub the class name Camera.
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        if (desc.tableObject)
            registerTableClass(host, desc, areas);
        else if (desc.constructorName != nullptr)
            host.registerCFunction(&LuaScriptSystem::createEntry, desc.constructorName, desc.name);
    }
    for (const ScriptApiArea& area : areas)
        if (area.registerGlobals != nullptr) area.registerGlobals(host);
}
