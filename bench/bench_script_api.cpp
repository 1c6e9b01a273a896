// Every script method of the live class registry, in the sample game (a scratch copy of the
// game folder, the null render device), called from a Lua loop through its registered global
// (entity classes) or its class table (table-object classes) with trivial arguments, beside
// a plain lua_CFunction of the same signature that finds the object, reads the same argument
// types and pushes the same result types:
// - BM_EntryEngine: the entry path alone. The method's own Method record runs with its body
//   swapped for one that only writes results of the declared types, as the plain side does,
//   on an entity of the method's class. So the ratio to BM_EntryPlain is the cost of lookup,
//   class check, conversion and result push.
// - BM_BodyEngine: the method's real body, on an object of the sample game (made by a script
//   constructor or found among the game's entities). A method that, called once, logs a
//   line, raises a script error, makes or deletes objects is not timed with its body; the
//   reason goes to standard error.
// "per_call" is the time per call, the loop included.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/HostedGame.h"
#include "support/RecordingLogSink.h"
#include "support/ScriptObjectMakers.h"

#include "base/3d/null/NullRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/api/ScriptApi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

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
// Short repetitions, interleaved with the others' by bench-processes.py: the median shrugs
// off a stall of the machine.
constexpr double MinTime = 0.01;
constexpr int Repetitions = 3;
// Names the scratch game folder that a run of this program works in.
constexpr char GameCopyVariable[] = "BK_SCRIPT_API_GAME";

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
    const LuaScriptSystem::ObjectBlock* const block = LuaScriptSystem::toObjectBlock(L, 1);
    if (!ofClass || block == nullptr || block->object == nullptr) return 0;
    benchmark::DoNotOptimize(block->object);
    return PlainBody<Args, Results>::run(L, 2);
}

struct SignatureFunctions {
    lua_CFunction plainEntity;
    lua_CFunction plainTable;
    ScriptNativeFunction engineBody;
};

// The key of a signature: its argument codes and its result codes.
std::string signatureKey(const u32* args, size_t numArgs, const u32* results, size_t numResults) {
    std::string text;
    for (size_t i = 0; i < numArgs; ++i)
        text += std::to_string(args[i]) + ",";
    text += "|";
    for (size_t i = 0; i < numResults; ++i)
        text += std::to_string(results[i]) + ",";
    return text;
}

template <typename Args, typename Results>
struct Signature {
    static std::string key() {
        return signatureKey(Args::values.data(), Args::values.size(), Results::values.data(),
                            Results::values.size());
    }
    static SignatureFunctions functions() {
        return {plainEntityMethod<Args, Results>, plainTableMethod<Args, Results>,
                ResultsBody<Results>::run};
    }
};

template <typename... Signatures>
std::map<std::string, SignatureFunctions> signatureTable(std::tuple<Signatures...>*) {
    return {{Signatures::key(), Signatures::functions()}...};
}

struct ClassObject : Entity {
    explicit ClassObject(u32 classId) : Entity("bench", true, classId) {}
};

// One method of the registry: its class row, its Method record, the body it had, the body
// that stands in for it and the loops of the entry path.
struct MethodCase {
    std::string label; // Class.method
    const ScriptClassDesc* owner;
    Method* method;
    ScriptNativeFunction realBody;
    ScriptNativeFunction stubBody;
    int engineLoop;
    int plainLoop;
};

// The sample game, hosted on the null render device in the game folder copy at folder.
class Game {
public:
    explicit Game(const std::string& folder) {
        const RenderDeviceMaker nullDevice = [](u32) -> IRenderDevice* {
            return new NullRenderDevice();
        };
        if (!game.start(folder + "/", "P", nullDevice, "-skipIntro")) {
            std::fputs("Error: the sample game did not start\n", stderr);
            std::exit(1);
        }
        for (int i = 0; i < WarmUpFrames; ++i)
            game.app().runFrame();
    }

private:
    static constexpr int WarmUpFrames = 10;
    HostedGame game;
};

class Setup {
public:
    explicit Setup(const std::string& folder) : game(folder) {
        host = EngineManager::getInstance().getScriptSystem();
        L = host->getState();
        if (!host->runBuffer(MakeObjects, std::strlen(MakeObjects), "makers", nullptr))
            std::exit(1);
        const auto signatures = signatureTable(static_cast<PlainSignatures*>(nullptr));
        for (const ScriptClassDesc& row : getScriptClassTable())
            addClass(row, signatures);
        std::sort(cases.begin(), cases.end(),
                  [](const MethodCase& a, const MethodCase& b) { return a.label < b.label; });
        for (const MethodCase& entry : cases)
            probeBody(entry);
    }

    std::vector<MethodCase> cases;
    std::vector<const MethodCase*> timedBodies;
    LuaScriptSystem* host = nullptr;
    lua_State* L = nullptr;

    // A loop of count calls of the method's function with trivial arguments on an object of
    // its class that has the real body, kept in the registry; LUA_NOREF when the game has
    // no such object.
    int realLoop(const MethodCase& entry, int count) {
        if (!pushRealObject(entry)) return LUA_NOREF;
        const int object = lua_gettop(L);
        pushEngineFunction(*entry.owner, *entry.method);
        const int loop = makeLoop(*entry.method, object, count);
        lua_settop(L, object - 1);
        return loop;
    }

private:
    void addClass(const ScriptClassDesc& row,
                  const std::map<std::string, SignatureFunctions>& signatures) {
        ScriptClass* const scriptClass = ScriptClassRegistry::getInstance().findClass(row.name);
        if (scriptClass == nullptr) return;
        pushStandIn(row);
        const int object = lua_gettop(L);
        for (const auto& [name, method] : scriptClass->getMethods()) {
            const ScriptClass* const parent = scriptClass->getParent();
            if (parent != nullptr && parent->findMethod(name) != nullptr) continue; // inherited
            const std::string label = std::string(row.name) + "." + std::string(name);
            const auto found = signatures.find(signatureKey(
                method.argTypes, method.numArgs, method.resultTypes, method.numResults));
            if (found == signatures.end()) {
                std::fprintf(stderr, "%s: signature not in the golden list, not timed\n",
                             label.c_str());
                continue;
            }
            addCase(row, label, const_cast<Method*>(scriptClass->findMethod(name)), object,
                    found->second);
        }
        lua_settop(L, object - 1);
    }

    // The object of the entry path on the stack: the id of an entity of the class, or a
    // table object (whose methods the stand-in body never touches).
    void pushStandIn(const ScriptClassDesc& row) {
        if (row.tableObject) {
            pushMade(row.name);
            return;
        }
        standIns.push_back(std::make_unique<ClassObject>(row.classId));
        lua_pushnumber(L, standIns.back()->getId());
    }

    // What the class's maker returns (nil when it has none or it fails).
    void pushMade(const char* className) {
        lua_getglobal(L, "sweepMakers");
        lua_getfield(L, -1, className);
        lua_remove(L, -2);
        if (!lua_isfunction(L, -1) || lua_pcall(L, 0, 1, 0) != 0) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    }

    void pushEngineFunction(const ScriptClassDesc& row, const Method& method) {
        if (row.tableObject) {
            lua_getglobal(L, row.name);
            lua_getfield(L, -1, method.name);
            lua_remove(L, -2);
        } else {
            lua_getglobal(L, method.name);
        }
    }

    void addCase(const ScriptClassDesc& row, const std::string& label, Method* method, int object,
                 const SignatureFunctions& functions) {
        pushEngineFunction(row, *method);
        if (row.tableObject) {
            luaL_getmetatable(L, row.name);
            lua_pushcclosure(L, functions.plainTable, 1);
        } else {
            lua_pushnumber(L, row.classId);
            lua_pushcclosure(L, functions.plainEntity, 1);
        }
        const int plain = makeLoop(*method, object, CallsPerLoop);
        const int engine = makeLoop(*method, object, CallsPerLoop);
        cases.push_back({label, &row, method, method->body, functions.engineBody, engine, plain});
    }

    // A loop of count calls of the function on top of the stack (popped) on the object,
    // kept in the registry.
    int makeLoop(const Method& method, int object, int count) {
        std::string arguments;
        for (u32 i = 0; i < method.numArgs; ++i)
            arguments += std::string(", ") + trivialArgument(method.argTypes[i]);
        const std::string code = "local f, o = ... return function() for i = 1, " +
                                 std::to_string(count) + " do f(o" + arguments + ") end end";
        if (luaL_loadbuffer(L, code.data(), code.size(), "loop") != 0) std::abort();
        lua_insert(L, -2);
        lua_pushvalue(L, object);
        lua_call(L, 2, 1);
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    // An object of the game that holds the method: of the first class in the class table
    // that holds it and that there is one of (made by the class's maker, else found among
    // the game's entities; made again when a call deleted it).
    bool pushRealObject(const MethodCase& entry) {
        if (entry.owner->tableObject) {
            pushMade(entry.owner->name);
            if (!lua_isnil(L, -1)) return true;
            lua_pop(L, 1);
            return false;
        }
        for (const ScriptClassDesc& row : getScriptClassTable()) {
            const ScriptClass* const scriptClass =
                ScriptClassRegistry::getInstance().findClass(row.name);
            if (row.tableObject || scriptClass == nullptr ||
                scriptClass->findMethod(entry.method->name) == nullptr)
                continue;
            if (const u32 id = gameObject(row); id != 0) {
                lua_pushnumber(L, id);
                return true;
            }
        }
        return false;
    }

    u32 gameObject(const ScriptClassDesc& row) {
        const auto found = gameObjects.find(row.classId);
        if (found != gameObjects.end() && isAlive(row.classId, found->second)) return found->second;
        pushMade(row.name);
        u32 id = lua_isnumber(L, -1) ? static_cast<u32>(lua_tonumber(L, -1)) : 0;
        lua_pop(L, 1);
        if (!isAlive(row.classId, id)) id = 0;
        std::vector<Entity*> entities;
        EntityManager::getInstance().getEntityList(entities);
        const Entity* const root = EngineManager::getInstance().getSceneRoot();
        for (const Entity* entity : entities)
            if (id == 0 && entity != root && entity->getScriptClassId() == row.classId)
                id = entity->getId();
        gameObjects[row.classId] = id;
        return id;
    }

    static bool isAlive(u32 classId, u32 id) {
        const Entity* const entity = EntityManager::getInstance().getEntity(id);
        return entity != nullptr && entity->getScriptClassId() == classId;
    }

    static size_t entityCount() {
        std::vector<Entity*> entities;
        EntityManager::getInstance().getEntityList(entities);
        return entities.size();
    }

    // One call with the real body: timed when it leaves the game as it found it.
    void probeBody(const MethodCase& entry) {
        const int loop = realLoop(entry, 1);
        if (loop == LUA_NOREF) return report(entry, "no object of its class in the sample game");
        const size_t entities = entityCount();
        log.pieces.clear();
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
        const bool failed = lua_pcall(L, 0, 0, 0) != 0;
        luaL_unref(L, LUA_REGISTRYINDEX, loop);
        if (failed) {
            report(entry, std::string("raises a script error: ") + lua_tostring(L, -1));
            lua_pop(L, 1);
        } else if (!log.pieces.empty()) {
            const std::string line = log.joined();
            report(entry, "logs: " + line.substr(0, line.find('\n')));
        } else if (entityCount() != entities) {
            report(entry, "makes or deletes objects");
        } else {
            timedBodies.push_back(&entry);
        }
        log.pieces.clear();
    }

    static void report(const MethodCase& entry, const std::string& reason) {
        std::fprintf(stderr, "%s: body not timed, %s\n", entry.label.c_str(), reason.c_str());
    }

    Game game;
    RecordingLogSink log;
    std::vector<std::unique_ptr<ClassObject>> standIns;
    std::map<u32, u32> gameObjects; // class id to object id
};

Setup* instance = nullptr;

void runLoop(benchmark::State& state, int loop) {
    lua_State* const L = instance->L;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
        lua_call(L, 0, 0);
    }
    state.counters["per_call"] = benchmark::Counter(
        CallsPerLoop, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void engineEntry(benchmark::State& state, const MethodCase* entry) {
    entry->method->body = entry->stubBody;
    runLoop(state, entry->engineLoop);
    entry->method->body = entry->realBody;
}

void plainEntry(benchmark::State& state, const MethodCase* entry) {
    runLoop(state, entry->plainLoop);
}

void engineBody(benchmark::State& state, const MethodCase* entry) {
    const int loop = instance->realLoop(*entry, CallsPerLoop);
    if (loop == LUA_NOREF) return state.SkipWithError("no object of the class");
    runLoop(state, loop);
    luaL_unref(instance->L, LUA_REGISTRYINDEX, loop);
}

// The game copy: the game folder of this program without its programs, a hard link of this
// program in its x86/ subfolder and a profile folder P beside it.
bool makeGameCopy(const ScratchFolder& scratch, std::string& program) {
    namespace fs = std::filesystem;
    std::string folder;
    if (!getApplicationBasePath(folder)) return false;
    std::error_code error;
    fs::create_directories(scratch.file("game/x86"), error);
    fs::create_directories(scratch.file("P"), error);
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error))
        if (item.path().filename() != "x86")
            fs::copy(item.path(), fs::path(scratch.file("game")) / item.path().filename(),
                     fs::copy_options::recursive, error);
    program = scratch.file("game/x86/bench_script_api");
    fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, error);
    if (error) fs::copy_file(fs::read_symlink("/proc/self/exe"), program, error);
    return !error && writeProfileSettings(scratch.file("game"), scratch.file("P"), 320, 240);
}

// Runs this program again from a scratch copy of its game folder, which its calls may
// change; the run's exit code.
int runInGameCopy(char** argv) {
    const ScratchFolder scratch;
    std::string program;
    if (!scratch.valid() || !makeGameCopy(scratch, program)) {
        std::fputs("Error: cannot copy the game folder\n", stderr);
        return 1;
    }
    setenv(GameCopyVariable, scratch.file("").c_str(), 1);
    argv[0] = program.data();
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv) {
    const char* const folder = std::getenv(GameCopyVariable);
    if (folder == nullptr) return runInGameCopy(argv);
    // Kept to the end of the process: the engine's singletons go before static objects.
    instance = new Setup(folder);
    for (const MethodCase& entry : instance->cases) {
        const std::string& label = entry.label;
        benchmark::RegisterBenchmark(("BM_EntryEngine/" + label).c_str(), engineEntry, &entry)
            ->MinTime(MinTime)->Repetitions(Repetitions);
        benchmark::RegisterBenchmark(("BM_EntryPlain/" + label).c_str(), plainEntry, &entry)
            ->MinTime(MinTime)->Repetitions(Repetitions);
    }
    for (const MethodCase* entry : instance->timedBodies)
        benchmark::RegisterBenchmark(("BM_BodyEngine/" + entry->label).c_str(), engineBody, entry)
            ->MinTime(MinTime)->Repetitions(Repetitions);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    std::_Exit(0); // the game and its threads are not shut down
}
