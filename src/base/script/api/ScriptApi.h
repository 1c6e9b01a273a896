#pragma once

#include "base/script/Method.h"

#include <lua.hpp>

#include <span>
#include <vector>

class LuaScriptSystem;

// A method that an area adds to a script class.
struct ScriptApiMethod {
    const char* className;
    Method method;
};

// One area of the script API: one file under script/api/ holds its table and the bodies.
// Every name listed here is registered, so an area lists only functions that work.
struct ScriptApiArea {
    std::span<const Method> functions;        // global script functions
    std::span<const ScriptApiMethod> methods; // class methods, entity and table-object classes
    // Fills constant tables and the like once the functions are registered; may be null.
    void (*registerGlobals)(LuaScriptSystem& host);
};

// One row of the class table, in registration order: parents before their subclasses.
struct ScriptClassDesc {
    const char* name;
    u32 classId;
    const char* parentName;      // null for a root class
    const char* constructorName; // script global that creates an entity object, or null
    ScriptCreateFunction create; // null when scripts cannot create objects of the class
    lua_CFunction gc;            // table-object classes only: deletes the held object
    bool tableObject;            // objects live in userdata; created by the table's "new"
};

// The gathering place of the script API (ScriptApiAreas.cpp): the class table and the list
// of areas. Adding an area is one entry in the list.
std::span<const ScriptClassDesc> getScriptClassTable();
const std::vector<ScriptApiArea>& getScriptApiAreas();

// Builds the classes of the class table, each with its own methods of every area and the
// methods of its parent, and enters them in the ScriptClassRegistry. Once per process.
void registerScriptClasses();
// Binds the global functions, the method names, the constructors, the table-object
// classes and the areas' globals in host. After registerScriptClasses.
void registerScriptFunctions(LuaScriptSystem& host);
