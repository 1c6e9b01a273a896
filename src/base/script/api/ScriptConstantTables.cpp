/*
 * Defines the constant tables that scripts read as globals, and the function that copies such a
 * table into Lua. The arrays are private to this file; the exported tables refer to them by span.
 */
#include "base/script/api/ScriptConstantTables.h"

#include "base/script/LuaScriptSystem.h"

namespace {

// The values 3, 11, 12 and 14 to 25 are packet types that scripts never see.
constexpr ScriptConstant networkTypes[] = {
    {"TYPE_APPLICATION", 0},
    {"TYPE_CONNECTION_REQUEST_ACCEPTED", 1},
    {"TYPE_CONNECTION_ATTEMPT_FAILED", 2},
    {"TYPE_NEW_INCOMING_CONNECTION", 4},
    {"TYPE_NO_FREE_INCOMING_CONNECTIONS", 5},
    {"TYPE_DISCONNECTION_NOTIFICATION", 6},
    {"TYPE_CONNECTION_LOST", 7},
    {"TYPE_RSA_PUBLIC_KEY_MISMATCH", 8},
    {"TYPE_CONNECTION_BANNED", 9},
    {"TYPE_INVALID_PASSWORD", 10},
    {"TYPE_PONG", 13},
    {"TYPE_APPLICATION_UNCONNECTED", 26},
};

constexpr ScriptConstant upnpResults[] = {
    {"ADD_PORT_SUCCESS", 0},
    {"ADD_PORT_FAILED", 1},
    {"ADD_PORT_CONFLICT", 2},
};

// The numbers repeat the ids of the class table in ScriptApiAreas.cpp by hand, so a changed id
// must be changed in both places. Keys may differ from class names: LIGHT_SOURCE is the id 21 of
// Light.
constexpr ScriptConstant classIds[] = {
    {"OVERLAY", 5},
    {"IMAGE_OVERLAY", 6},
    {"VIDEO_OVERLAY", 7},
    {"PARTICLE_SYSTEM", 12},
    {"PRECIPITATION", 13},
    {"TERRAIN_TRANSFORM_GROUP", 18},
    {"FOLIAGE_TRANSFORM_GROUP", 14},
    {"TERRAIN_DETAIL_TRANSFORM_GROUP", 16},
    {"AUDIO_SOURCE", 19},
    {"CAMERA", 20},
    {"LIGHT_SOURCE", 21},
    {"SHAPE", 25},
    {"DESTRUCTION_SHAPE", 26},
    {"TRANSFORM_GROUP", 27},
};

constexpr ScriptConstant fileAccessModes[] = {
    {"WRITE", 0},
    {"READ", 1},
};

} // namespace

// The extern declarations in the header give these const objects external linkage; without that
// include they would be local to this file.
const ScriptConstantTable networkConstants = {"Network", networkTypes};
const ScriptConstantTable upnpConstants = {"Upnp", upnpResults};
const ScriptConstantTable classIdConstants = {"ClassIds", classIds};
const ScriptConstantTable fileAccessConstants = {"FileAccess", fileAccessModes};

void registerConstantTable(LuaScriptSystem& host, const ScriptConstantTable& table) {
    // Null for both callbacks: a constant table has no create function and no objects to collect.
    host.registerTable(table.name, nullptr, nullptr);
    lua_State* const L = host.getState();
    host.pushGlobal(table.name);
    for (const ScriptConstant& constant : table.constants) {
        lua_pushnumber(L, constant.value);
        // Pops the number and leaves the table on top for the next constant.
        lua_setfield(L, -2, constant.key);
    }
    lua_pop(L, 1);
}
