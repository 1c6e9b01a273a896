// The entry path of every script method: each method of the live class registry, called from
// a Lua loop through its registered global (entity classes) or its class table (table-object
// classes) on an object of its class with trivial arguments, against a plain lua_CFunction of
// the same signature that finds the object, reads the same argument types and pushes the same
// result types. Each side's body only writes results of the declared types: the engine's
// through the method's own Method record (its body swapped while it runs), the plain side
// inline. So the ratio is the cost of lookup, class check, conversion and result push alone.
// "per_call" is the time per call, the loop included.

#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/api/ScriptApi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

template <u32... Values>
struct Codes {
    static constexpr std::array<u32, sizeof...(Values)> values = {Values...};
};
template <typename Args, typename Results>
struct Signature;

} // namespace

#include "PlainSignatures.h"

namespace {

constexpr int CallsPerLoop = 1000;

// A trivial valid argument of each declared type ("any value" gets a number).
const char* trivialArgument(u32 code) {
    switch (code) {
    case ScriptTypeInteger:
        return "1";
    case ScriptTypeBoolean:
        return "true";
    case ScriptTypeString:
        return "'a'";
    default:
        return "0.5";
    }
}

// The engine's stand-in body: the results of the declared types, as a body writes them.
ScriptValue arrayElement;

template <u32 Code>
void writeResult(ScriptValue& slot) {
    if constexpr (Code == ScriptTypeInteger) {
        slot.setInt(0);
    } else if constexpr (Code == ScriptTypeBoolean) {
        slot.setBool(false);
    } else if constexpr (Code == ScriptTypeFloat) {
        slot.setFloat(0.0f);
    } else if constexpr (Code == ScriptTypeString) {
        slot.setString("");
    } else if constexpr (Code == ScriptTypeOwnedString) {
        slot.setOwnedString(new char[1]{});
    } else if constexpr (Code == ScriptTypeArray) {
        slot.setArray(&arrayElement, 1, false);
    } else if constexpr (Code == ScriptTypeOwnedArray) {
        ScriptValue* const elements = new ScriptValue[1];
        elements[0].setInt(0);
        slot.setArray(elements, 1, true);
    } else {
        slot.setNone();
    }
}

template <typename Results>
struct ResultsBody;
template <u32... Results>
struct ResultsBody<Codes<Results...>> {
    static void run(void*, ScriptCallFrame* frame) {
        [[maybe_unused]] ScriptValue* slot = frame->results;
        (writeResult<Results>(*slot++), ...);
    }
};

// The plain side: each argument read by its declared type, as the framework converts it (a
// value of another kind counting as none), and each result pushed by its type.
template <u32 Code>
void readArgument(lua_State* L, int index) {
    const int kind = lua_type(L, index);
    if constexpr (Code == ScriptTypeInteger) {
        const f64 rounded = kind == LUA_TNUMBER ? std::nearbyint(lua_tonumber(L, index)) : 0.0;
        const i64 wide = std::fabs(rounded) < 9223372036854775808.0 ? static_cast<i64>(rounded) : 0;
        benchmark::DoNotOptimize(static_cast<i32>(static_cast<u32>(wide)));
    } else if constexpr (Code == ScriptTypeFloat) {
        benchmark::DoNotOptimize(kind == LUA_TNUMBER ? lua_tonumber(L, index) : 0.0);
    } else if constexpr (Code == ScriptTypeBoolean) {
        benchmark::DoNotOptimize(kind == LUA_TBOOLEAN && lua_toboolean(L, index) != 0);
    } else if constexpr (Code == ScriptTypeString) {
        benchmark::DoNotOptimize(kind == LUA_TSTRING ? lua_tostring(L, index) : "");
    } else if (kind == LUA_TNUMBER) {
        benchmark::DoNotOptimize(lua_tonumber(L, index));
    } else if (kind == LUA_TSTRING) {
        benchmark::DoNotOptimize(lua_tostring(L, index));
    } else if (kind == LUA_TBOOLEAN) {
        benchmark::DoNotOptimize(lua_toboolean(L, index));
    }
}

template <u32 Code>
void pushResult(lua_State* L) {
    if constexpr (Code == ScriptTypeInteger || Code == ScriptTypeFloat) {
        lua_pushnumber(L, 0.0);
    } else if constexpr (Code == ScriptTypeBoolean) {
        lua_pushboolean(L, 0);
    } else if constexpr (Code == ScriptTypeString) {
        lua_pushstring(L, "");
    } else if constexpr (Code == ScriptTypeOwnedString) {
        const std::unique_ptr<char[]> text(new char[1]{});
        lua_pushstring(L, text.get());
    } else if constexpr (Code == ScriptTypeArray || Code == ScriptTypeOwnedArray) {
        const std::unique_ptr<f64[]> elements(new f64[1]{});
        lua_createtable(L, 1, 0);
        lua_pushnumber(L, elements[0]);
        lua_rawseti(L, -2, 1);
    } else {
        lua_pushnil(L);
    }
}

template <typename Args, typename Results>
struct PlainBody;
template <u32... Args, u32... Results>
struct PlainBody<Codes<Args...>, Codes<Results...>> {
    static int run([[maybe_unused]] lua_State* L, int first) {
        [[maybe_unused]] int index = first;
        (readArgument<Args>(L, index++), ...);
        (pushResult<Results>(L), ...);
        return sizeof...(Results);
    }
};

// An entity method: the id (a number or numeric string) names an entity of the class in the
// first upvalue.
template <typename Args, typename Results>
int plainEntityMethod(lua_State* L) {
    const int kind = lua_type(L, 1);
    if (kind != LUA_TNUMBER && kind != LUA_TSTRING) return 0;
    const u32 id = static_cast<u32>(std::nearbyint(lua_tonumber(L, 1)));
    const Entity* const entity = EntityManager::getInstance().getEntity(id);
    const u32 classId = static_cast<u32>(lua_tonumber(L, lua_upvalueindex(1)));
    if (entity == nullptr || entity->getScriptClassId() != classId) return 0;
    benchmark::DoNotOptimize(entity);
    return PlainBody<Args, Results>::run(L, 2);
}

// A table-object method: the first argument is a userdata with the class metatable held in
// the first upvalue.
template <typename Args, typename Results>
int plainTableMethod(lua_State* L) {
    if (lua_getmetatable(L, 1) == 0) return 0;
    const bool ofClass = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
    lua_pop(L, 1);
    void** const block = LuaScriptSystem::toObjectBlock(L, 1);
    if (!ofClass || block == nullptr || *block == nullptr) return 0;
    benchmark::DoNotOptimize(*block);
    return PlainBody<Args, Results>::run(L, 2);
}

struct SignatureFunctions {
    lua_CFunction plainEntity;
    lua_CFunction plainTable;
    ScriptNativeFunction engineBody;
};

template <typename Args, typename Results>
struct Signature {
    static std::string key() { return keyOf(Args::values.data(), Args::values.size()) + "|" +
                                      keyOf(Results::values.data(), Results::values.size()); }
    static SignatureFunctions functions() {
        return {plainEntityMethod<Args, Results>, plainTableMethod<Args, Results>,
                ResultsBody<Results>::run};
    }
    static std::string keyOf(const u32* codes, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += std::to_string(codes[i]) + ",";
        return text;
    }
};

template <typename... Signatures>
std::map<std::string, SignatureFunctions> signatureTable(std::tuple<Signatures...>*) {
    return {{Signatures::key(), Signatures::functions()}...};
}

std::string signatureKey(const Method& method) {
    return Signature<Codes<>, Codes<>>::keyOf(method.argTypes, method.numArgs) + "|" +
           Signature<Codes<>, Codes<>>::keyOf(method.resultTypes, method.numResults);
}

struct ClassObject : Entity {
    explicit ClassObject(u32 classId) : Entity("bench", true, classId) {}
};

// One method of the registry: its Method record, the body it had and the two loops.
struct MethodCase {
    std::string label; // Class.method
    Method* method;
    ScriptNativeFunction realBody;
    ScriptNativeFunction stubBody;
    int engineLoop;
    int plainLoop;
};

class Setup {
public:
    Setup() {
        startScriptSystem(&host);
        registerScriptClasses();
        registerScriptFunctions(*host);
        L = host->getState();
        const auto signatures = signatureTable(static_cast<PlainSignatures*>(nullptr));
        for (const ScriptClassDesc& row : getScriptClassTable())
            addClass(row, signatures);
        std::sort(cases.begin(), cases.end(),
                  [](const MethodCase& a, const MethodCase& b) { return a.label < b.label; });
    }

    std::vector<MethodCase> cases;
    std::vector<std::string> skipped; // methods of a signature the golden list lacks
    LuaScriptSystem* host = nullptr;
    lua_State* L = nullptr;

private:
    void addClass(const ScriptClassDesc& row,
                  const std::map<std::string, SignatureFunctions>& signatures) {
        ScriptClass* const scriptClass = ScriptClassRegistry::getInstance().findClass(row.name);
        if (scriptClass == nullptr) return;
        pushObject(row);
        const int object = lua_gettop(L);
        for (const auto& [name, method] : scriptClass->getMethods()) {
            const ScriptClass* const parent = scriptClass->getParent();
            if (parent != nullptr && parent->findMethod(name) != nullptr) continue; // inherited
            const auto found = signatures.find(signatureKey(method));
            const std::string label = std::string(row.name) + "." + std::string(name);
            if (found == signatures.end()) {
                skipped.push_back(label);
                continue;
            }
            addCase(row, label, const_cast<Method*>(scriptClass->findMethod(name)), object,
                    found->second);
        }
        lua_settop(L, object - 1);
    }

    // The object of the class on the stack: an entity's id, or a table object.
    void pushObject(const ScriptClassDesc& row) {
        if (!row.tableObject) {
            objects.push_back(std::make_unique<ClassObject>(row.classId));
            lua_pushnumber(L, objects.back()->getId());
            return;
        }
        lua_getglobal(L, row.name);
        lua_getfield(L, -1, "new");
        lua_pushvalue(L, -2);
        lua_pushnumber(L, 2);
        lua_call(L, 2, 1);
        lua_remove(L, -2);
    }

    void addCase(const ScriptClassDesc& row, const std::string& label, Method* method, int object,
                 const SignatureFunctions& functions) {
        if (row.tableObject) {
            lua_getglobal(L, row.name);
            lua_getfield(L, -1, method->name);
            lua_remove(L, -2);
            luaL_getmetatable(L, row.name);
            lua_pushcclosure(L, functions.plainTable, 1);
        } else {
            lua_getglobal(L, method->name);
            lua_pushnumber(L, row.classId);
            lua_pushcclosure(L, functions.plainEntity, 1);
        }
        const int plain = makeLoop(*method, object);
        const int engine = makeLoop(*method, object);
        cases.push_back({label, method, method->body, functions.engineBody, engine, plain});
    }

    // A loop of CallsPerLoop calls of the function on top of the stack (popped) on the
    // object, kept in the registry.
    int makeLoop(const Method& method, int object) {
        std::string arguments;
        for (u32 i = 0; i < method.numArgs; ++i)
            arguments += std::string(", ") + trivialArgument(method.argTypes[i]);
        const std::string code = "local f, o = ... return function() for i = 1, " +
                                 std::to_string(CallsPerLoop) + " do f(o" + arguments +
                                 ") end end";
        if (luaL_loadbuffer(L, code.data(), code.size(), "loop") != 0) std::abort();
        lua_insert(L, -2);
        lua_pushvalue(L, object);
        lua_call(L, 2, 1);
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    std::vector<std::unique_ptr<ClassObject>> objects;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void runLoop(benchmark::State& state, lua_State* L, int loop) {
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
        lua_call(L, 0, 0);
    }
    state.counters["per_call"] = benchmark::Counter(
        CallsPerLoop, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void engineEntry(benchmark::State& state, const MethodCase* entry) {
    entry->method->body = entry->stubBody;
    runLoop(state, setup().L, entry->engineLoop);
    entry->method->body = entry->realBody;
}

void plainEntry(benchmark::State& state, const MethodCase* entry) {
    runLoop(state, setup().L, entry->plainLoop);
}

} // namespace

int main(int argc, char** argv) {
    const Setup& instance = setup();
    for (const std::string& label : instance.skipped)
        std::fprintf(stderr, "%s: signature not in the golden list, not timed\n", label.c_str());
    for (const MethodCase& entry : instance.cases) {
        benchmark::RegisterBenchmark(("BM_EntryEngine/" + entry.label).c_str(), engineEntry, &entry)
            ->MinTime(0.03);
        benchmark::RegisterBenchmark(("BM_EntryPlain/" + entry.label).c_str(), plainEntry, &entry)
            ->MinTime(0.03);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
