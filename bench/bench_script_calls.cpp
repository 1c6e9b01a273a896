// Script calls into native code: registered functions and an entity method through the
// binding framework, against plain lua_CFunctions doing the same conversions and work.
// Each iteration runs a Lua loop of CallsPerLoop calls; "per_call" is the time per call,
// the loop included.

#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

// Written into the generated Lua loops and used again as the per_call factor, so both must take it
// from here or the reported time is off by their ratio.
constexpr int CallsPerLoop = 1000;
// Ties three places together: the entity carries this id, BenchClass is registered under it, and
// plainEntity compares against it before casting.
constexpr u32 BenchClassId = 7001;

struct BenchEntity : Entity {
    BenchEntity() : Entity("bench", true, BenchClassId) {}
    i32 value = 17;
};

f64 sink;

// The bodies: the same work on both sides.
void body0(void*, ScriptCallFrame*) {
    sink += 1;
}
// The loop's arguments 1.5, 2, 3 and 4 give 10.5, the same as plain4.
void body4(void*, ScriptCallFrame* frame) {
    const ScriptValue* a = frame->args;
    frame->results[0].setFloat(a[0].floatValue + a[1].floatValue + a[2].floatValue +
                               a[3].floatValue);
}
// Which union-like member is read per index must agree with the type codes given at registration:
// 0, 10 and 11 integers, 4 a boolean, 5 a string, the rest floats. The loop's arguments give 24
// from the integers, 56.5 from the floats and 97 for 'a', so 177.5.
void body13(void*, ScriptCallFrame* frame) {
    const ScriptValue* a = frame->args;
    f32 sum = static_cast<f32>(a[0].intValue + a[10].intValue + a[11].intValue);
    for (const int i : {1, 2, 3, 6, 7, 8, 9, 12})
        sum += a[i].floatValue;
    if (a[4].boolValue) sum += static_cast<f32>(a[5].string[0]);
    frame->results[0].setFloat(sum);
}
void entityBody(void* object, ScriptCallFrame* frame) {
    // The void pointer is taken back to Entity first and only then down to BenchEntity. The
    // downcast is unchecked and holds because BenchEntity is what carries BenchClassId here.
    frame->results[0].setInt(static_cast<BenchEntity*>(static_cast<Entity*>(object))->value);
}

// The plain functions convert as the framework does: each argument by its Lua kind, a
// value of another kind counting as none.
i32 toInt(lua_State* L, int index) {
    // Testing the kind keeps Lua from converting a numeric string, which counts as 0 here. Under
    // the default rounding mode halves go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4.
    return lua_type(L, index) == LUA_TNUMBER
               ? static_cast<i32>(std::nearbyint(lua_tonumber(L, index)))
               : 0;
}
f32 toFloat(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TNUMBER ? static_cast<f32>(lua_tonumber(L, index)) : 0.0f;
}
bool toBool(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TBOOLEAN && lua_toboolean(L, index) != 0;
}
const char* toText(lua_State* L, int index) {
    // The text belongs to Lua and stays valid while the argument is on the stack. The empty
    // fallback keeps plain13's read of the first character valid, adding 0.
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : "";
}

int plain0(lua_State*) {
    sink += 1;
    return 0;
}
int plain4(lua_State* L) {
    lua_pushnumber(L, toFloat(L, 1) + toFloat(L, 2) + toFloat(L, 3) + toFloat(L, 4));
    return 1;
}
int plain13(lua_State* L) {
    f32 sum = static_cast<f32>(toInt(L, 1) + toInt(L, 11) + toInt(L, 12));
    // Lua's stack counts from 1, so each index is one above its counterpart in body13.
    for (const int i : {2, 3, 4, 7, 8, 9, 10, 13})
        sum += toFloat(L, i);
    if (toBool(L, 5)) sum += static_cast<f32>(toText(L, 6)[0]);
    lua_pushnumber(L, sum);
    return 1;
}
int plainEntity(lua_State* L) {
    const int kind = lua_type(L, 1);
    // A numeric string passes as an id too, since lua_tonumber converts it. Returning 0 hands the
    // script no result.
    if (kind != LUA_TNUMBER && kind != LUA_TSTRING) return 0;
    const u32 id = static_cast<u32>(std::nearbyint(lua_tonumber(L, 1)));
    Entity* const entity = EntityManager::getInstance().getEntity(id);
    // The class check has to come before the cast below, which would otherwise read value from an
    // entity of another type.
    if (entity == nullptr || entity->getScriptClassId() != BenchClassId) return 0;
    lua_pushnumber(L, static_cast<BenchEntity*>(entity)->value);
    return 1;
}

struct Setup {
    Setup() {
        // Must come first: the registrations and the loop definitions below all go through host.
        startScriptSystem(&host);
        ScriptClass* const benchClass =
            new ScriptClass("BenchClass", BenchClassId, nullptr, nullptr);
        benchClass->addMethod(Method("getBenchValue", entityBody, {}, {1}));
        ScriptClassRegistry::getInstance().registerClass(benchClass);
        host->registerFunction(&LuaScriptSystem::globalEntry, Method("engine0", body0, {}));
        host->registerFunction(&LuaScriptSystem::globalEntry,
                               Method("engine4", body4, {3, 3, 3, 3}, {3}));
        // Codes as body13 reads them: 1 integer, 2 boolean, 3 float, 4 string. Reordering this
        // list means reordering the indices in body13 and plain13.
        host->registerFunction(
            &LuaScriptSystem::globalEntry,
            Method("engine13", body13, {1, 3, 3, 3, 2, 4, 3, 3, 3, 3, 1, 1, 3}, {3}));
        host->registerCFunction(&LuaScriptSystem::methodEntry, "getBenchValue");
        lua_register(host->getState(), "plain0", plain0);
        lua_register(host->getState(), "plain4", plain4);
        lua_register(host->getState(), "plain13", plain13);
        lua_register(host->getState(), "plainEntity", plainEntity);
        // Both entity loops read this global, so its lookup costs each side the same.
        lua_pushnumber(host->getState(), entity.getId());
        lua_setglobal(host->getState(), "entityId");
        // Loop suffix, then the call it repeats. Both calls of a pair take the same arguments, so
        // that only the route into native code differs.
        const char* const loops[][2] = {
            {"engine0", "engine0()"},
            {"plain0", "plain0()"},
            {"engine4", "engine4(1.5, 2, 3, 4)"},
            {"plain4", "plain4(1.5, 2, 3, 4)"},
            {"engine13", "engine13(1, 2, 3, 4, true, 'a', 7, 8, 9, 10, 11, 12, 13.5)"},
            {"plain13", "plain13(1, 2, 3, 4, true, 'a', 7, 8, 9, 10, 11, 12, 13.5)"},
            {"engineEntity", "getBenchValue(entityId)"},
            {"plainEntity", "plainEntity(entityId)"},
        };
        for (const auto& loop : loops) {
            // For engine4 this gives "function loop_engine4() for i = 1, 1000 do engine4(1.5, 2,
            // 3, 4) end end". Running it only defines the function.
            const std::string code = std::string("function loop_") + loop[0] + "() for i = 1, " +
                                     std::to_string(CallsPerLoop) + " do " + loop[1] + " end end";
            host->runBuffer(code.data(), code.size(), "bench", nullptr);
        }
    }
    LuaScriptSystem* host = nullptr;
    BenchEntity entity;
};

Setup& setup() {
    // Built on the first call, which runLoop makes before its timed loop, so no measurement
    // includes the setup.
    static Setup instance;
    return instance;
}

void runLoop(benchmark::State& state, const char* name) {
    LuaScriptSystem* const host = setup().host;
    const std::string function = std::string("loop_") + name;
    ScriptCallFrame frame;
    // The call by name from native code happens once per iteration on both sides, its cost spread
    // over the loop's 1000 calls.
    for (auto _ : state)
        host->callFunction(function.c_str(), nullptr, &frame, 0, 0);
    // The rate flag multiplies by the iterations and divides by the time, and the inversion turns
    // calls per second into seconds per call: 50 iterations in 0.01 s are 5,000,000 calls per
    // second, shown as 200 ns.
    state.counters["per_call"] = benchmark::Counter(
        CallsPerLoop, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// The last argument must equal a suffix in Setup's loops table, because runLoop builds the Lua
// function name from it.
BENCHMARK_CAPTURE(runLoop, engine_0_args, "engine0");
BENCHMARK_CAPTURE(runLoop, plain_0_args, "plain0");
BENCHMARK_CAPTURE(runLoop, engine_4_args, "engine4");
BENCHMARK_CAPTURE(runLoop, plain_4_args, "plain4");
BENCHMARK_CAPTURE(runLoop, engine_13_args, "engine13");
BENCHMARK_CAPTURE(runLoop, plain_13_args, "plain13");
BENCHMARK_CAPTURE(runLoop, engine_entity_method, "engineEntity");
BENCHMARK_CAPTURE(runLoop, plain_entity_method, "plainEntity");
