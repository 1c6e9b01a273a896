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

// The create function that an area gives a class of the class table. For a table-object
// class it returns a ScriptTableObject (as void*), which the script object then owns.
struct ScriptApiConstructor {
    const char* className;
    ScriptCreateFunction create;
};

// One area of the script API: one file under script/api/ holds its table and the bodies.
// Every name listed here is registered, so an area lists only functions that work.
struct ScriptApiArea {
    std::span<const Method> functions;        // global script functions
    std::span<const ScriptApiMethod> methods; // class methods, entity and table-object classes
    // Fills constant tables and the like once the functions are registered; may be null.
    void (*registerGlobals)(LuaScriptSystem& host);
    // Create functions of the class table's classes; a constructor whose class has none
    // creates nothing (the id 0).
    std::span<const ScriptApiConstructor> constructors = {};
};

// One row of the class table, in registration order: parents before their subclasses.
struct ScriptClassDesc {
    const char* name;
    u32 classId;
    const char* parentName;      // null for a root class
    const char* constructorName; // entity classes: the script global that creates an object
    bool tableObject;            // objects live in userdata; created by the table's "new"
};

// The gathering place of the script API (ScriptApiAreas.cpp): the class table and the list
// of areas. Adding an area is one entry in the list.
std::span<const ScriptClassDesc> getScriptClassTable();
const std::vector<ScriptApiArea>& getScriptApiAreas();

// Method names bound to the method entry stub that no class holds: a call finds the
// object (or reports the id) and then does nothing.
std::span<const char* const> getMethodNamesWithoutMethod();

// Builds the classes of the class table, each with its parent's methods, its own methods
// and its create function from areas, and enters them in the ScriptClassRegistry. Once
// per process.
void registerScriptClasses(std::span<const ScriptApiArea> areas = getScriptApiAreas());
// Binds, in this order, the global functions, the constant tables Network and Upnp, the
// method names, the constant tables ClassIds and FileAccess, the table-object classes,
// the constructors and the areas' globals in host. After registerScriptClasses with the
// same areas.
void registerScriptFunctions(LuaScriptSystem& host,
                             std::span<const ScriptApiArea> areas = getScriptApiAreas());
