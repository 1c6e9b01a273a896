/*
 * Hosts the Lua state and carries calls both ways between scripts and native code. Native code
 * calls scripts through callFunction, which finds the function, pushes the arguments of a
 * ScriptCallFrame, runs a protected call and stores the results. Scripts call native code through
 * closures whose first upvalue is an EntryBinding; the entry functions resolve a Method from it
 * and runMethod converts arguments and results. A second thread collects garbage, but just between
 * beginCollectorWindow and endCollectorWindow, when the main thread must leave the state alone.
 * Tables passed to native code are held by registry references that must be released.
 */
#include "base/script/LuaScriptSystem.h"

#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/io/OwnedFolders.h"
#include "base/script/ScriptCallingState.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/ScriptOwnedEntities.h"
#include "base/script/ScriptTableObject.h"
#include "base/util/PerformanceCounter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// The state that called the running global function (getCallingScriptState).
lua_State* callingState = nullptr;

constexpr char ProductId[] = "B7E20130";
// The time is checked between collector steps, so a window can overrun this by the length of one
// step.
constexpr f64 CollectorBudgetMs = 5.0;
constexpr char BinaryChunkMessage[] = "attempt to load a binary chunk";

// Lua treats every chunk whose first byte is the signature's escape as precompiled.
bool isBinaryChunk(const char* text, size_t size) {
    return size > 0 && text[0] == LUA_SIGNATURE[0];
}

// Beyond +-2^63 the conversion to a 64-bit integer is undefined; such values give 0.
i64 toInt64(f64 value) {
    // The comparison is false for NaN too, which therefore also gives 0.
    return std::fabs(value) < 9223372036854775808.0 ? static_cast<i64>(value) : 0;
}

// Half-way cases to the even neighbour (the default rounding mode).
f64 roundHalfEven(f64 value) {
    return std::nearbyint(value);
}

// The entity id named by a number or numeric string (0 for other strings).
u32 toEntityId(lua_State* L, int index) {
    // Both 12.5 and "12.5" name entity 12, and 13.5 names 14. A negative number wraps: -1 becomes
    // 4294967295.
    return static_cast<u32>(toInt64(roundHalfEven(lua_tonumber(L, index))));
}

std::string errorText(lua_State* L, int index) {
    // lua_tostring gives null for error objects such as tables or nil, which scripts may raise
    // with error().
    const char* const text = lua_tostring(L, index);
    return text != nullptr ? text : "(error object is not a string)";
}

// Results of the text-only loaders, as the base library's loaders give them.
int loadResult(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    // Puts the nil below the message that the loader left on top, so that the script receives nil,
    // message.
    lua_insert(L, -2);
    return 2;
}

int refuseBinaryChunk(lua_State* L) {
    lua_pushnil(L);
    lua_pushstring(L, BinaryChunkMessage);
    return 2;
}

int loadStringTextOnly(lua_State* L) {
    size_t size = 0;
    const char* const text = luaL_checklstring(L, 1, &size);
    // Without a name the text itself names the chunk, and Lua then shows it in messages as [string
    // "..."].
    const char* const chunkName = luaL_optstring(L, 2, text);
    if (isBinaryChunk(text, size)) return refuseBinaryChunk(L);
    return loadResult(L, luaL_loadbuffer(L, text, size, chunkName));
}

// The loaders' failure for a file that cannot be opened.
int cannotOpen(lua_State* L, const char* shownName, const char* reason) {
    // Leaves the message on the stack and returns a status, as Lua's own load functions do, so
    // that the callers treat both kinds of failure alike.
    lua_pushfstring(L, "cannot open %s: %s", shownName, reason);
    return LUA_ERRFILE;
}

// luaL_loadfile for text only, and only of a file inside the program or the profile folder
// (the one check of OwnedFolders.h), opened at the place that was checked: the same chunk
// names, messages and "#" first-line skip. Standard input is never read: a script must not
// stop the program until input arrives, so a missing name fails at once.
int loadFileTextOnly(lua_State* L, const char* fileName) {
    if (fileName == nullptr) return cannotOpen(L, "stdin", "scripts do not read standard input");
    const FilePlace place = findReadablePlace(fileName);
    if (place.kind == FilePlaceKind::Outside) {
        logOutsideRead(fileName);
        return cannotOpen(L, fileName, OutsideReadReason);
    }
    if (place.kind == FilePlaceKind::Missing) return cannotOpen(L, fileName, std::strerror(ENOENT));
    FILE* const file = std::fopen(place.real.c_str(), "rb");
    if (file == nullptr) return cannotOpen(L, fileName, std::strerror(errno));
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        text.append(chunk, got);
    // fread gives 0 at the end of the file as well as on an error. The difference must be asked
    // for before fclose, after which the stream is gone.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        lua_pushfstring(L, "cannot read %s", fileName);
        return LUA_ERRFILE;
    }
    // A first line beginning with '#' is dropped; its line end stays to keep line numbers.
    if (!text.empty() && text[0] == '#') text.erase(0, std::min(text.find('\n'), text.size()));
    if (isBinaryChunk(text.data(), text.size())) {
        lua_pushstring(L, BinaryChunkMessage);
        return LUA_ERRSYNTAX;
    }
    // The leading '@' tells Lua that the name is a file name, so messages read name:line instead
    // of quoting the source.
    const std::string chunkName = std::string("@") + fileName;
    return luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str());
}

int loadFileEntry(lua_State* L) {
    return loadResult(L, loadFileTextOnly(L, luaL_optstring(L, 1, nullptr)));
}

int doFileEntry(lua_State* L) {
    const char* const fileName = luaL_optstring(L, 1, nullptr);
    const int base = lua_gettop(L);
    // The error is raised here, after loadFileTextOnly has returned, because lua_error does not
    // come back and that function's strings must be destroyed first.
    if (loadFileTextOnly(L, fileName) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    // The results are what lies above the arguments: with one argument and three results the top
    // is 4, and 4 - 1 gives 3.
    return lua_gettop(L) - base;
}

// What readPiece remembers during one load. The signature can only stand at the start of the first
// piece, and refused lets loadEntry tell a refusal from a normal end of input.
struct PieceReader {
    bool first = true;
    bool refused = false;
};

// The reader of load(function): each call of the function gives the next piece.
const char* readPiece(lua_State* L, void* data, size_t* size) {
    PieceReader* const reader = static_cast<PieceReader*>(data);
    *size = 0;
    luaL_checkstack(L, 2, "too many nested functions");
    // Index 1 is the script's reader function, which loadEntry has checked.
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) return nullptr;
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    // The piece is parked in slot 3, which loadEntry reserved. There the string stays referenced
    // while lua_load parses it; once popped, it could be collected.
    lua_replace(L, 3);
    const char* const piece = lua_tolstring(L, 3, size);
    if (reader->first && isBinaryChunk(piece, *size)) {
        reader->refused = true;
        *size = 0;
        return nullptr;
    }
    reader->first = false;
    return piece;
}

int loadEntry(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* const chunkName = luaL_optstring(L, 2, "=(load)");
    // Fixes the layout that readPiece relies on: the function in 1, the chunk name in 2 and the
    // current piece in 3.
    lua_settop(L, 3);
    PieceReader reader;
    const int status = lua_load(L, readPiece, &reader, chunkName);
    // A refusal looks to lua_load like the end of the input, so it may well have compiled an empty
    // chunk. Its one result is dropped, whatever the status, and the refusal takes its place.
    if (reader.refused) {
        lua_pop(L, 1);
        return refuseBinaryChunk(L);
    }
    return loadResult(L, status);
}

// Library openers are Lua C functions that take their library's name as argument, so they are
// called through Lua. The call is unprotected: an error here ends in the panic function.
void openLibrary(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

// Reads one argument into slot, whose type holds the declared code. The most common kinds
// first: this runs for every argument of every call. True when it made a table reference.
[[gnu::always_inline]] inline bool readArgument(lua_State* L, int index, ScriptValue& slot) {
    const int kind = lua_type(L, index);
    if (kind == LUA_TNUMBER) {
        const lua_Number number = lua_tonumber(L, index);
        // The declared code matters for numbers alone; other kinds of argument set the slot's type
        // from what the script really passed.
        if (slot.type == ScriptTypeInteger) {
            const f64 rounded = roundHalfEven(number);
            // For 4294967295 the 32 bits are all ones, so the integer is -1, while number below
            // keeps 4294967295.
            slot.setInt(static_cast<i32>(static_cast<u32>(toInt64(rounded))));
            slot.number = rounded; // exact beside the wrapped 32 bits
        } else {
            slot.setNumber(number);
        }
    } else if (kind == LUA_TSTRING) {
        // The text still belongs to Lua. It holds while the argument is on the stack, so a body
        // that needs it later has to copy it.
        slot.setString(lua_tostring(L, index));
    } else if (kind == LUA_TBOOLEAN) {
        slot.intValue = lua_toboolean(L, index) != 0 ? 1 : 0;
        slot.type = ScriptTypeBoolean;
    } else if (kind == LUA_TTABLE) {
        // The registry reference keeps the table alive for native code after the argument has left
        // the stack. The holder and the reference belong together and are given back by
        // releaseReference.
        i32* const holder = new i32;
        lua_pushvalue(L, index);
        *holder = luaL_ref(L, LUA_REGISTRYINDEX);
        slot.setReference(holder);
        return true;
    } else if (kind == LUA_TLIGHTUSERDATA) {
        slot.setPointer(lua_touserdata(L, index));
    } else {
        // Nil, functions, full userdata and threads end up here, and a slot loses its declared
        // type so that a body can see that no usable value came.
        slot.type = ScriptTypeNone;
    }
    return false;
}

// The number of argument slots a call fills: what the script passed, at most limit.
u32 argumentsToRead(int count, u32 limit) {
    // The test comes before the cast, since a negative count would turn into a huge unsigned
    // number and read up to limit slots.
    return count > 0 ? std::min(static_cast<u32>(count), limit) : 0;
}

// Reads n arguments from index first on; with argTypes, each slot first takes its declared
// code. Returns the number of table references made.
[[gnu::always_inline]] inline u32 readSlots(lua_State* L, int first, u32 n, const u32* argTypes,
                                            ScriptCallFrame& frame) {
    u32 references = 0;
    for (u32 i = 0; i < n; ++i) {
        ScriptValue& slot = frame.args[i];
        if (argTypes != nullptr) slot.type = static_cast<i16>(argTypes[i]);
        // Slots count from 0 and Lua's stack from 1: with first = 2, slot 0 takes the value at
        // index 2.
        references += readArgument(L, first + static_cast<int>(i), slot) ? 1 : 0;
    }
    return references;
}

} // namespace

LuaScriptSystem::LuaScriptSystem()
    : gcThread(&LuaScriptSystem::collectGarbage, this, Thread::CollectorStackSize) {
    state = luaL_newstate(); // with the auxiliary library's panic function
    if (state == nullptr) {
        Log::getInstance().writeText("Error: Can't create the Lua state\n");
        std::abort();
    }
    // These five libraries are the ones opened; io, os and package are not among them.
    openLibrary(state, luaopen_base, "");
    openLibrary(state, luaopen_table, LUA_TABLIBNAME);
    openLibrary(state, luaopen_string, LUA_STRLIBNAME);
    openLibrary(state, luaopen_math, LUA_MATHLIBNAME);
    openLibrary(state, luaopen_debug, LUA_DBLIBNAME);
    // Must follow luaopen_base, which defines the loaders that this replaces.
    installTextOnlyLoaders();
    // Started last, when the state is set up. The thread then sleeps until signalCollector wakes
    // it.
    gcThread.start();
    for (const char* name :
         {"package", "io", "os", "coroutine", "string", "_G", "table", "math", "debug"})
        hiddenGlobals.insert(name);
}

LuaScriptSystem::~LuaScriptSystem() {
    // endRepeatedCallError erases the entry it is given, which is what moves this loop on. Pending
    // repeat counts still reach the log this way.
    while (!callErrors.empty())
        endRepeatedCallError(callErrors.begin());
    // The flag is set before the signal, so the woken thread finds it and leaves its loop. The
    // thread must be joined before lua_close, because its steps work on the state.
    gcStopping.store(true);
    signalCollector();
    gcThread.setJoinOnStop(true);
    gcThread.stop();
    lua_close(state);
}

// Precompiled code is accepted only from encrypted archives (the script resource checks
// the file); scripts cannot get around that by loading binary chunks themselves.
void LuaScriptSystem::installTextOnlyLoaders() {
    lua_register(state, "loadstring", loadStringTextOnly);
    lua_register(state, "loadfile", loadFileEntry);
    lua_register(state, "dofile", doFileEntry);
    lua_register(state, "load", loadEntry);
}

// During a collector window the other thread may be changing the heap, so a call into Lua at that
// time could corrupt it. Ending the program at once shows the misuse where it happens.
void LuaScriptSystem::abortYielded() {
    Log::getInstance().writeText(
        "Seriously Fatal Error: LuaScriptSystem called while in yielded state\n");
    std::abort();
}

int LuaScriptSystem::loadBuffer(const char* text, size_t size, const char* chunkName) {
    checkNotYielded();
    // Skips a UTF-8 byte order mark, which Lua's parser would reject as an unexpected symbol. The
    // size test keeps memcmp within a text shorter than three bytes.
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        size -= 3;
    }
    return luaL_loadbuffer(state, text, size, chunkName != nullptr ? chunkName : "?");
}

// Expects the error object on top of the stack and removes it on both paths. The formatted text is
// kept in lastError for takeLastError, while a script-defined _ALERT receives the unformatted
// error object.
void LuaScriptSystem::reportError() {
    checkNotYielded();
    lastError = formatErrorMessage(errorText(state, -1));
    lua_getfield(state, LUA_GLOBALSINDEX, "_ALERT");
    if (lua_isfunction(state, -1)) {
        lua_pushvalue(state, -2);
        // An error inside _ALERT is reported like any other instead of ending the program.
        if (lua_pcall(state, 1, 0, 0) != 0) {
            Log::getInstance().writeText(formatErrorMessage(errorText(state, -1)).c_str());
            // Drops the error of _ALERT itself; the original error object below it goes with the
            // next pop.
            lua_pop(state, 1);
        }
        lua_pop(state, 1);
        return;
    }
    // Without an _ALERT function two values are left, the error object and whatever the global
    // held, so two are popped.
    Log::getInstance().writeText(lastError.c_str());
    lua_pop(state, 2);
}

std::string LuaScriptSystem::takeLastError() {
    return std::exchange(lastError, std::string());
}

bool LuaScriptSystem::runBuffer(const char* text, size_t size, const char* chunkName,
                                const char* environmentName) {
    checkNotYielded();
    if (loadBuffer(text, size, chunkName) != 0) {
        reportError();
        return false;
    }
    if (environmentName != nullptr) {
        // The environment is a global table, made on first use. Later buffers that name it run in
        // the same table and see the globals defined by earlier ones.
        lua_getfield(state, LUA_GLOBALSINDEX, environmentName);
        if (!lua_istable(state, -1)) {
            lua_pop(state, 1);
            lua_newtable(state);
            lua_pushvalue(state, -1);
            lua_setfield(state, LUA_GLOBALSINDEX, environmentName);
            // Reads of names missing in the environment fall through to _G by way of __index,
            // while assignments stay in the environment's own table.
            luaL_newmetatable(state, environmentName);
            lua_getfield(state, LUA_GLOBALSINDEX, "_G");
            lua_setfield(state, -2, "__index");
            lua_setmetatable(state, -2);
        }
        // Takes the table off the stack and makes it the chunk's environment, which leaves the
        // chunk on top for the call below.
        lua_setfenv(state, -2);
    }
    if (lua_pcall(state, 0, 0, 0) != 0) {
        reportError();
        return false;
    }
    return true;
}

// Rewrites Lua's message for a chunk named by a string into a file(line) form: [string
// "a.lua"]:12: oops becomes a.lua(12) : oops and a line end. A message of another shape comes back
// unchanged, without an added line end.
std::string LuaScriptSystem::formatErrorMessage(std::string_view message) {
    constexpr std::string_view prefix = "[string \"";
    constexpr std::string_view marker = "\"]:";
    if (message.substr(0, prefix.size()) != prefix) return std::string(message);
    const size_t markerAt = message.find(marker);
    if (markerAt == std::string_view::npos) return std::string(message);
    const std::string_view name = message.substr(prefix.size(), markerAt - prefix.size());
    const std::string_view rest = message.substr(markerAt + marker.size());
    u64 line = 0;
    // Reads the digits right after the marker; when there are none the line stays 0.
    for (size_t i = 0; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        line = line * 10 + static_cast<u64>(rest[i] - '0');
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::string(message);
    std::string result(name);
    result += "(";
    result += std::to_string(line);
    result += ") :";
    result += rest.substr(colon + 1);
    result += "\n";
    return result;
}

namespace {

// Carries the arguments of lookUpFunction through lua_pcall as one light userdata. The pointers
// need to hold just until that call returns.
struct FunctionLookup {
    const char* name;
    const i32* tableReference;
};

// The protected part of pushFunction: the tables on the way may have __index metamethods,
// script code that can raise an error. Returns the function (or nil) and the table it was
// found in (or nil).
int lookUpFunction(lua_State* L) {
    const auto* const lookup = static_cast<const FunctionLookup*>(lua_touserdata(L, 1));
    const std::string_view fullName(lookup->name);
    // The first dot splits the name, as in pushFunction: "a.b.c" reads the field "b.c" of the
    // global a.
    const size_t dot = fullName.find('.');
    if (dot == std::string_view::npos && lookup->tableReference == nullptr) {
        lua_getfield(L, LUA_GLOBALSINDEX, lookup->name);
        lua_pushnil(L);
        return 2;
    }
    std::string field(fullName);
    if (dot != std::string_view::npos) {
        lua_getfield(L, LUA_GLOBALSINDEX, std::string(fullName.substr(0, dot)).c_str());
        field = fullName.substr(dot + 1);
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, *lookup->tableReference);
    }
    // Returning nothing is enough: the protected call asked for two results, so Lua fills in nils
    // and pushFunction sees that no function was found.
    if (!lua_istable(L, -1)) return 0;
    lua_getfield(L, -1, field.c_str());
    // Moves the function below its table, the order a call with self needs.
    lua_insert(L, -2);
    return 2;
}

} // namespace

// The lookup of lookUpFunction by raw reads, which run no metamethod and so need no
// protected call: a table with the field present gives what an indexed read would give.
// True with the function (and, when it is looked up in a table, that table above it)
// pushed; false, with nothing pushed, when a value on the way is missing or of another
// type, which the protected lookup then decides.
bool LuaScriptSystem::pushFunctionRaw(const char* name, const char* dot,
                                      const i32* tableReference) {
    if (dot == nullptr && tableReference == nullptr) {
        pushFunctionKey(name);
        lua_rawget(state, LUA_GLOBALSINDEX);
        if (lua_isfunction(state, -1)) return true;
        lua_pop(state, 1);
        return false;
    }
    if (dot != nullptr) {
        // Pushes the part before the dot by length, since it is not zero-terminated there.
        lua_pushlstring(state, name, static_cast<size_t>(dot - name));
        lua_rawget(state, LUA_GLOBALSINDEX);
    } else {
        lua_rawgeti(state, LUA_REGISTRYINDEX, *tableReference);
    }
    if (lua_istable(state, -1)) {
        pushFunctionKey(dot != nullptr ? dot + 1 : name);
        lua_rawget(state, -2);
        if (lua_isfunction(state, -1)) {
            // Function below, table above, the same order that lookUpFunction returns.
            lua_insert(state, -2);
            return true;
        }
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    return false;
}

// Callbacks call the same name over and over: the Lua string of the last key stays in the
// registry, which spares hashing and interning the text on every call.
void LuaScriptSystem::pushFunctionKey(const char* key) {
    if (keyReference != LUA_NOREF && keyText == key) {
        lua_rawgeti(state, LUA_REGISTRYINDEX, keyReference);
        return;
    }
    lua_pushstring(state, key);
    lua_pushvalue(state, -1);
    // A changed key overwrites the same registry slot, so a single key string is kept alive
    // however many names are called.
    if (keyReference == LUA_NOREF)
        keyReference = luaL_ref(state, LUA_REGISTRYINDEX);
    else
        lua_rawseti(state, LUA_REGISTRYINDEX, keyReference);
    keyText = key;
}

// Pushes the function to call and, when it is looked up in a table, that table above it
// (as self). Leaves nothing and returns false when it is missing, or when looking it up
// raised an error (which is logged as the call's).
bool LuaScriptSystem::pushFunction(const char* name, const i32* tableReference, bool* withSelf) {
    const char* const dot = std::strchr(name, '.');
    *withSelf = dot != nullptr || tableReference != nullptr;
    // The raw lookup settles the usual case. The protected call below is needed when a metamethod
    // may supply the value, or to establish that the function is missing.
    if (pushFunctionRaw(name, dot, tableReference)) return true;
    FunctionLookup lookup{name, tableReference};
    lua_pushcfunction(state, lookUpFunction);
    lua_pushlightuserdata(state, &lookup);
    if (lua_pcall(state, 1, 2, 0) != 0) {
        logCallError(name);
        lua_pop(state, 1);
        return false;
    }
    if (!lua_isfunction(state, -2)) {
        lua_pop(state, 2);
        return false;
    }
    // For a plain global the second result is a nil in place of a table. Dropping it leaves the
    // stack as pushFunctionRaw would.
    if (!*withSelf) lua_pop(state, 1);
    return true;
}

// Reads the message from the top of the stack and leaves it for the caller to remove. A function
// that fails 100 times in a row with the same text is logged once, and the other 99 failures are
// counted until a different error, a success or the destructor ends the run.
void LuaScriptSystem::logCallError(const char* name) {
    lastError = formatErrorMessage(errorText(state, -1));
    const auto error = callErrors.find(name);
    if (error != callErrors.end()) {
        if (error->second.message == lastError) {
            ++error->second.repeats;
            return;
        }
        // Erases the old entry first, because emplace would keep it and drop the new message.
        endRepeatedCallError(error);
    }
    callErrors.emplace(name, RepeatedCallError{lastError});
    Log::getInstance()
        .writeText("Error: LUA running function '")
        .writeText(name)
        .writeText("'\n")
        .writeText(lastError.c_str());
}

// Logs the repeats that were held back, if there were some, and forgets the entry. The iterator is
// invalid afterwards.
void LuaScriptSystem::endRepeatedCallError(CallErrors::iterator error) {
    if (error->second.repeats > 0)
        Log::getInstance()
            .writeText("Error: LUA running function '")
            .writeText(error->first.c_str())
            .writeText("' failed ")
            .writeUInt(error->second.repeats)
            .writeText(error->second.repeats == 1 ? " more time" : " more times")
            .writeText(" with the same error\n");
    callErrors.erase(error);
}

bool LuaScriptSystem::prepareCall(const ScriptCallFrame* frame, u32& numArgs, u32& numResults,
                                  int& base) {
    // Without a frame there is nowhere to read arguments from or to store results in, so both
    // counts become 0. Larger counts are cut to what the frame holds.
    numArgs = frame != nullptr ? std::min(numArgs, MaxArgs) : 0;
    numResults = frame != nullptr ? std::min(numResults, MaxResults) : 0;
    // The stack height before the call is pushed; runPushedCall returns to it after success and
    // failure alike.
    base = lua_gettop(state);
    // Lua does not grow its stack by itself for pushes from C. Beside arguments and results there
    // must be room for the function and its self table.
    return lua_checkstack(state, static_cast<int>(numArgs + numResults) + 3) != 0;
}

bool LuaScriptSystem::callFunction(const char* name, const i32* tableReference,
                                   ScriptCallFrame* frame, u32 numArgs, u32 numResults) {
    checkNotYielded();
    if (name == nullptr) return false;
    lastFunctionName = name;
    int base = 0;
    if (!prepareCall(frame, numArgs, numResults, base)) return false;
    bool withSelf = false;
    // A missing function gives false without a log entry, while an error during the lookup has
    // been logged by then.
    if (!pushFunction(name, tableReference, &withSelf)) return false;
    return callPushedFunction(name, base, withSelf, frame, numArgs, numResults);
}

bool LuaScriptSystem::callPushedFunction(const char* name, int base, bool withSelf,
                                         ScriptCallFrame* frame, u32 numArgs, u32 numResults) {
    // pushValue frees owned strings and arrays once Lua has its copy, so an owned argument in the
    // frame serves for one call.
    for (u32 i = 0; i < numArgs; ++i)
        pushValue(state, frame->args[i]);
    // The self table lies between the function and the arguments and counts as the first one: two
    // arguments with self make an argCount of 3.
    return runPushedCall(name, base, static_cast<int>(numArgs) + (withSelf ? 1 : 0), frame,
                         numResults);
}

bool LuaScriptSystem::runPushedCall(const char* name, int base, int argCount,
                                    ScriptCallFrame* frame, u32 numResults) {
    if (lua_pcall(state, argCount, static_cast<int>(numResults), 0) != 0) {
        logCallError(name);
        lua_settop(state, base);
        return false;
    }
    // A success ends the run of repeated errors for this name. The map is empty while nothing
    // fails, so the search by name is skipped then.
    if (!callErrors.empty()) [[unlikely]] {
        const auto error = callErrors.find(name);
        if (error != callErrors.end()) endRepeatedCallError(error);
    }
    // Results are taken from the top down, so the last comes first: with two results the top is
    // results[1]. lua_pcall fills results that the function did not return with nil.
    for (u32 i = numResults; i-- > 0;) {
        storeResult(state, frame->results[i]);
        lua_pop(state, 1);
    }
    lua_settop(state, base);
    return true;
}

void LuaScriptSystem::storeResult(lua_State* L, ScriptValue& slot) {
    switch (lua_type(L, -1)) {
    case LUA_TBOOLEAN:
        slot.setBool(lua_toboolean(L, -1) != 0);
        break;
    case LUA_TLIGHTUSERDATA:
        slot.setPointer(lua_touserdata(L, -1));
        break;
    case LUA_TNUMBER:
        slot.setNumber(lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t size = 0;
        const char* const text = lua_tolstring(L, -1, &size);
        // Copied because Lua may collect the string as soon as runPushedCall pops it. The extra
        // byte is the terminating zero that lua_tolstring guarantees.
        char* const copy = new char[size + 1];
        std::memcpy(copy, text, size + 1);
        slot.setString(copy); // the receiver owns the copy
        break;
    }
    // Nil, tables, functions and full userdata leave the slot as the caller set it, so a default
    // placed there beforehand survives.
    default:
        break;
    }
}

void LuaScriptSystem::printCallStack(const char* firstName, lua_State* L) const {
    checkNotYielded();
    Log& log = Log::getInstance();
    log.writeText("Call Stack:\n");
    std::string calledName = firstName != nullptr ? firstName : "";
    lua_Debug level;
    // Starts at level 1, since level 0 is the native function that is running.
    for (int i = 1; lua_getstack(L, i, &level) != 0; ++i) {
        lua_getinfo(L, "Sln", &level);
        log.writeText("  ").writeText(level.source).writeText("(").writeInt(level.currentline);
        log.writeText(")");
        if (!calledName.empty()) log.writeText(" : ").writeText(calledName.c_str());
        log.writeText("\n");
        const bool named =
            level.namewhat != nullptr && level.namewhat[0] != '\0' && level.name != nullptr;
        // Lua gives the name under which a level was called, and that call stands in the next
        // level's line. So the name is kept for one round and printed beside the place of the
        // call.
        calledName = named ? level.name : "";
    }
}

void LuaScriptSystem::beginCollectorWindow() {
    // yielded goes up before the collector may run, so main-thread calls are refused from the
    // start of the window. gcAllowed must be set before the signal, or the woken thread could find
    // the window closed and go back to sleep.
    yielded.store(true);
    gcAllowed.store(true);
    signalCollector();
}

void LuaScriptSystem::endCollectorWindow() {
    yielded.store(false);
    // The order here pairs with collectGarbage, which sets gcRunning and then tests gcAllowed.
    // With sequentially consistent atomics at least one side sees the other: either the loop below
    // waits for the collector or the collector takes no step. A weaker memory order would lose
    // that.
    gcAllowed.store(false);
    // The collector finishes the step in progress; its stores happen before this load.
    while (gcRunning.load())
        std::this_thread::yield();
}

void LuaScriptSystem::signalCollector() {
    {
        std::lock_guard guard(gcEventLock);
        // The flag is set under the lock that the waiting thread tests it with, so a signal sent
        // while the collector is busy is not lost: its next wait returns at once.
        gcEventSet = true;
    }
    gcEventSignal.notify_one();
}

void LuaScriptSystem::collectGarbage(void* hostPointer, const std::atomic<bool>* stopRequested) {
    LuaScriptSystem* const host = static_cast<LuaScriptSystem*>(hostPointer);
    std::fputs("Lua GC thread start\n", stdout);
    setCurrentThreadPriority(4);
    for (;;) {
        {
            std::unique_lock guard(host->gcEventLock);
            host->gcEventSignal.wait(guard, [host] { return host->gcEventSet; });
            host->gcEventSet = false;
        }
        // Checked after the wake-up and before the state is touched, since the signal may have
        // come from the destructor.
        if (host->gcStopping.load() || stopRequested->load()) break;
        const u64 start = readPerformanceCounter();
        // Set before gcAllowed is tested; endCollectorWindow depends on this order.
        host->gcRunning.store(true);
        // The window ends with the step that completes a collection cycle: stepping on would
        // start the next cycle over a heap that has made no garbage since.
        while (host->gcAllowed.load()) {
            // lua_gc returns 1 when the step finished a cycle.
            if (lua_gc(host->state, LUA_GCSTEP, 0) == 1) break;
            if (ticksToMilliseconds(readPerformanceCounter() - start) > CollectorBudgetMs) break;
        }
        host->gcRunning.store(false);
    }
    std::fputs("Lua GC thread end\n", stdout);
}

void LuaScriptSystem::registerCFunction(lua_CFunction entry, const char* name,
                                        const char* boundName) {
    checkNotYielded();
    // boundName is for an entry whose lookup name differs from the global's name, for example a
    // creation function that needs its class's name.
    pushEntry(entry, boundName != nullptr ? boundName : name);
    lua_setfield(state, LUA_GLOBALSINDEX, name);
}

void LuaScriptSystem::pushEntry(lua_CFunction entry, const char* name) {
    pushClosure(entry, name, nullptr);
}

// Leaves the closure on the stack for the caller to store. The class's metatable becomes upvalue
// 2, against which tableMethodEntry compares the object's.
void LuaScriptSystem::pushTableMethod(const char* className, const char* name) {
    checkNotYielded();
    luaL_getmetatable(state, className);
    pushClosure(&tableMethodEntry, name, nullptr, 1);
    const ScriptClass* const scriptClass = ScriptClassRegistry::getInstance().findClass(className);
    // With an unknown class the closure still works: its cached method stays null, so calls take
    // the route by name in callTableMethod.
    if (scriptClass == nullptr) return;
    bindings.back()->cache.method = scriptClass->findMethod(name);
    bindings.back()->tableClass = scriptClass;
}

void LuaScriptSystem::pushClosure(lua_CFunction entry, const char* name, const Method* method,
                                  int upvalues) {
    // The host owns the binding, while the closure holds just its address. Each binding is
    // allocated on its own, so the address stays valid when the vector grows.
    bindings.push_back(std::make_unique<EntryBinding>(EntryBinding{this, name, method, {}}));
    lua_pushlightuserdata(state, bindings.back().get());
    // Moves the binding below the extra upvalues already on the stack, so that it becomes upvalue
    // 1 whatever their number. With one extra the stack goes from metatable, binding to binding,
    // metatable.
    lua_insert(state, -upvalues - 1);
    lua_pushcclosure(state, entry, upvalues + 1);
}

void LuaScriptSystem::registerFunction(lua_CFunction entry, Method method) {
    checkNotYielded();
    if (method.name == nullptr) return;
    // A name that is already registered keeps its first Method, and the new closure is bound to
    // that one too.
    const auto it = functions.try_emplace(method.name, method).first;
    pushClosure(entry, method.name, &it->second); // map nodes keep their place
    lua_setfield(state, LUA_GLOBALSINDEX, method.name);
}

// Builds the tables behind one script class. Objects carry the metatable M, whose __index leads to
// the class table C, where the methods belong; the registry maps M back to the class name. In the
// comments below the stack is C, then M.
void LuaScriptSystem::registerTable(const char* name, lua_CFunction create, lua_CFunction gc) {
    checkNotYielded();
    hiddenGlobals.insert(name);
    lua_newtable(state);            // the class table C
    luaL_newmetatable(state, name); // the objects' metatable M
    lua_pushvalue(state, -1);
    lua_pushstring(state, name);
    // callTableMethod follows this entry to find an object's class name from its metatable.
    lua_rawset(state, LUA_REGISTRYINDEX); // registry[M] = name
    lua_pushvalue(state, -2);
    lua_setfield(state, LUA_GLOBALSINDEX, name);
    // With __metatable set, getmetatable in a script returns C instead of M, and setmetatable on
    // such an object raises an error.
    lua_pushvalue(state, -2);
    lua_setfield(state, -2, "__metatable");
    lua_pushvalue(state, -2);
    lua_setfield(state, -2, "__index");
    if (gc != nullptr) {
        lua_pushcfunction(state, gc);
        lua_setfield(state, -2, "__gc");
    }
    if (create != nullptr) {
        pushEntry(create, name);
        // Index -3 is C, as the closure lies above M: scripts create objects with the class's new
        // function.
        lua_setfield(state, -3, "new");
    }
    // C gets an empty metatable of its own.
    lua_newtable(state);
    lua_setmetatable(state, -3);
    lua_pop(state, 2);
}

void LuaScriptSystem::pushGlobal(const char* name) {
    checkNotYielded();
    lua_pushstring(state, name);
    // A raw read, so a metamethod on the globals table does not run and a missing name gives nil.
    lua_rawget(state, LUA_GLOBALSINDEX);
}

const Method* LuaScriptSystem::findFunction(std::string_view name) const {
    const auto it = functions.find(name);
    return it != functions.end() ? &it->second : nullptr;
}

u32 LuaScriptSystem::readArguments(const Method* method, lua_State* L, int count, int first,
                                   ScriptCallFrame* frame) {
    // Without a Method there are no declared types, and up to MaxArgs arguments are read as what
    // the script passed.
    const u32 limit = method != nullptr ? std::min(method->numArgs, MaxArgs) : MaxArgs;
    return readSlots(L, first, argumentsToRead(count, limit),
                     method != nullptr ? method->argTypes : nullptr, *frame);
}

// Pushes exactly one value, nil when there is nothing to push, so callers can count on the stack's
// height. Owned strings and owned arrays that were copied into Lua are deleted here, which is why
// the value is not const.
void LuaScriptSystem::pushValue(lua_State* L, ScriptValue& value) {
    switch (value.type) {
    case ScriptTypeInteger:
        lua_pushnumber(L, value.intValue);
        break;
    case ScriptTypeBoolean:
        lua_pushboolean(L, value.boolValue);
        break;
    case ScriptTypeFloat:
        lua_pushnumber(L, value.number);
        break;
    case ScriptTypeString:
    case ScriptTypeOwnedString:
        if (value.string != nullptr)
            lua_pushstring(L, value.string);
        else
            lua_pushnil(L);
        // Lua has its own copy by now. The pointer is cleared so that pushing the same value again
        // gives nil instead of reading freed memory.
        if (value.type == ScriptTypeOwnedString) {
            delete[] value.ownedString;
            value.ownedString = nullptr;
        }
        break;
    case ScriptTypePointer:
        lua_pushlightuserdata(L, value.pointer);
        break;
    case ScriptTypeReference:
        if (value.reference != nullptr)
            lua_rawgeti(L, LUA_REGISTRYINDEX, *value.reference);
        else
            lua_pushnil(L);
        break;
    case ScriptTypeArray:
    case ScriptTypeOwnedArray: {
        // A negative count gives an empty table.
        const int count = std::max<int>(value.count, 0);
        // Nested arrays take two slots per level.
        if (!lua_checkstack(L, 2)) {
            lua_pushnil(L);
            break;
        }
        lua_createtable(L, count, 0);
        for (int i = 0; i < count; ++i) {
            pushValue(L, value.array[i]);
            // Lua arrays start at 1, so array[0] is stored at index 1.
            lua_rawseti(L, -2, i + 1);
        }
        // Owned strings and arrays among the elements went through pushValue in the loop, so just
        // the array itself is left to delete.
        if (value.type == ScriptTypeOwnedArray) {
            delete[] value.array;
            value.array = nullptr;
        }
        break;
    }
    default:
        lua_pushnil(L);
        break;
    }
}

void LuaScriptSystem::releaseReference(i32* holder) {
    checkNotYielded();
    if (holder == nullptr) return;
    // Frees the registry slot, which lets Lua collect the table, and then the holder that
    // readArgument allocated.
    luaL_unref(state, LUA_REGISTRYINDEX, *holder);
    delete holder;
}

void LuaScriptSystem::releaseUnclaimedReferences(ScriptCallFrame& frame, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        // A body that wants to keep a table takes its reference out of the slot; what is still
        // there after the call was not claimed and is released.
        i32* const holder = frame.args[i].takeReference();
        if (holder != nullptr) releaseReference(holder);
    }
}

// The hot path of every native call: clears the frame, reads the arguments, runs the body
// and pushes the results.
[[gnu::always_inline]] inline int LuaScriptSystem::runMethod(const Method& method, lua_State* L,
                                                             void* object, int count, int first) {
    const u32 numArgs = std::min(method.numArgs, MaxArgs);
    const u32 numResults = std::min(method.numResults, MaxResults);
    ScriptCallFrame frame; // all 17 types cleared: bodies may look past their own slots
    const u32 references =
        readSlots(L, first, argumentsToRead(count, numArgs), method.argTypes, frame);
    // Without a body the results stay cleared and are pushed as nils, so the script still gets the
    // declared number of values.
    if (method.body != nullptr) method.body(object, &frame);
    for (u32 i = 0; i < numResults; ++i) {
        ScriptValue& result = frame.results[i];
        // Numbers, the commonest results, without the call.
        if (result.type == ScriptTypeFloat)
            lua_pushnumber(L, result.number);
        else
            pushValue(L, result);
    }
    // Comes after the results were pushed, since a result may refer to a table that arrived as an
    // argument.
    if (references != 0) releaseUnclaimedReferences(frame, numArgs);
    return static_cast<int>(numResults);
}

int LuaScriptSystem::invokeMethod(const Method* method, lua_State* L, void* object, int count,
                                  int first) {
    checkNotYielded();
    return method != nullptr ? runMethod(*method, L, object, count, first) : 0;
}

// The method dispatch after the yielded check: the first argument names the entity.
[[gnu::always_inline]] inline int LuaScriptSystem::callEntityMethod(lua_State* L, const char* name,
                                                                    MethodCache* cache) {
    // Without an entity id in first place the call does nothing and returns no values to the
    // script.
    if (const int kind = lua_type(L, 1); kind != LUA_TNUMBER && kind != LUA_TSTRING) return 0;
    Entity* entity = nullptr;
    const Method* const method = resolveEntityMethod(toEntityId(L, 1), name, L, &entity, cache);
    return method != nullptr ? runMethod(*method, L, entity, lua_gettop(L), 2) : 0;
}

int LuaScriptSystem::callMethod(lua_State* L, const char* name, bool global, MethodCache* cache) {
    checkNotYielded();
    // A global function has no object and its arguments start at index 1; an entity method has its
    // id there.
    if (!global) return callEntityMethod(L, name, cache);
    const Method* const method = findFunction(name);
    return method != nullptr ? runMethod(*method, L, nullptr, lua_gettop(L), 1) : 0;
}

// Kept out of the call path.
[[gnu::cold, gnu::noinline]] void
LuaScriptSystem::reportUnknownId(const char* what, u32 id, const char* name, lua_State* L) const {
    Log::getInstance()
        .writeText(what)
        .writeUInt(id)
        .writeText(" method name: ")
        .writeText(name)
        .writeText("\n");
    printCallStack(name, L);
}

// Finds the entity by id and then the Method by name in the entity's class. An unknown id or class
// is logged with the script's call stack and leaves the entity null, while a method missing from a
// known class gives null without a log entry.
[[gnu::always_inline]] inline const Method*
LuaScriptSystem::resolveEntityMethod(u32 id, const char* name, lua_State* L, Entity** entity,
                                     MethodCache* cache) const {
    *entity = nullptr;
    // Looked up by id on every call: an entity deleted meanwhile is simply not found.
    Entity* const found = EntityManager::getInstance().getEntity(id);
    if (found == nullptr) {
        reportUnknownId("Lua: Unknown entity id: ", id, name, L);
        return nullptr;
    }
    const u32 classId = found->getScriptClassId();
    // The cache holds one class. Calls on entities of the same class skip both lookups; an entity
    // of another class misses and, if its class has the method, replaces the entry.
    if (cache != nullptr && cache->method != nullptr && cache->classId == classId) {
        *entity = found;
        return cache->method;
    }
    const ScriptClass* const scriptClass =
        ScriptClassRegistry::getInstance().findClassById(classId);
    if (scriptClass == nullptr) {
        reportUnknownId("Lua: Unknown class id: ", classId, name, L);
        return nullptr;
    }
    *entity = found;
    const Method* const method = scriptClass->findMethod(name);
    // A failed search is not cached, so it is repeated at the next call.
    if (cache != nullptr && method != nullptr) *cache = {classId, method};
    return method;
}

const Method* LuaScriptSystem::findEntityMethod(u32 id, const char* name, lua_State* L,
                                                Entity** entity, MethodCache* cache) const {
    checkNotYielded();
    return resolveEntityMethod(id, name, L, entity, cache);
}

static void logUnknownClass(const char* className) {
    Log::getInstance()
        .writeText("Lua: Can't create new class, unknown class name: ")
        .writeText(className)
        .writeText("\n");
}

int LuaScriptSystem::createObject(const char* className, lua_State* L) {
    checkNotYielded();
    ScriptCallFrame frame;
    readArguments(nullptr, L, lua_gettop(L), 1, &frame);
    const ScriptClass* const scriptClass = ScriptClassRegistry::getInstance().findClass(className);
    int results = 0;
    if (scriptClass == nullptr) {
        logUnknownClass(className);
    } else {
        const ScriptCreateFunction create = scriptClass->getCreateFunction();
        // The create function returns a plain pointer that is cast back here, so for these classes
        // it must be the address of the Entity itself. A failed creation gives the script the id
        // 0, whereas an unknown class gives no value.
        Entity* const object = create != nullptr ? static_cast<Entity*>(create(&frame)) : nullptr;
        // What a script creates, the script may delete.
        lua_pushnumber(L, object != nullptr ? adoptScriptEntity(object) : 0);
        results = 1;
    }
    // No declared argument count exists here, so the whole argument part of the frame is searched
    // for references.
    releaseUnclaimedReferences(frame, MaxArgs);
    return results;
}

int LuaScriptSystem::createTableObject(const char* className, lua_State* L) {
    checkNotYielded();
    // In a call such as Class:new(a) the first argument is the class table. Without it, the create
    // function finds a in slot 0.
    if (lua_gettop(L) > 0) lua_remove(L, 1);
    ScriptCallFrame frame;
    readArguments(nullptr, L, lua_gettop(L), 1, &frame);
    const ScriptClass* const scriptClass = ScriptClassRegistry::getInstance().findClass(className);
    int results = 0;
    if (scriptClass == nullptr) {
        logUnknownClass(className);
    } else {
        const ScriptCreateFunction create = scriptClass->getCreateFunction();
        void* const object = create != nullptr ? create(&frame) : nullptr;
        if (object != nullptr) {
            pushObjectUserdata(L, object, className);
            results = 1;
        } else {
            lua_pushnil(L);
        }
    }
    releaseUnclaimedReferences(frame, MaxArgs);
    return results;
}

// Pushes the userdata that stands for a native object and makes it on first use. A table in the
// class's metatable maps object addresses to their userdata, so pushing one object twice gives the
// same Lua value and just one userdata whose finalizer deletes it.
void LuaScriptSystem::pushObjectUserdata(lua_State* L, void* object, const char* className) {
    checkNotYielded();
    luaL_getmetatable(L, className);
    const int metatable = lua_gettop(L);
    lua_getfield(L, metatable, "userdata");
    if (!lua_istable(L, -1)) { // a script may have stored anything there
        lua_pop(L, 1);
        lua_newtable(L);
        // Weak values let an unused userdata be collected although the table lists it. Lua removes
        // such entries before it runs the finalizer, so a later object at the same address does
        // not find the old one.
        lua_pushstring(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_pushvalue(L, -1);
        // The table serves as its own metatable, which saves a second table for __mode.
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_setfield(L, metatable, "userdata");
    }
    const int cache = lua_gettop(L);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, cache);
    if (lua_type(L, -1) != LUA_TUSERDATA) {
        lua_pop(L, 1);
        *static_cast<ObjectBlock*>(lua_newuserdata(L, sizeof(ObjectBlock))) =
            ObjectBlock{object, ScriptClassRegistry::getInstance().findClass(className)};
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, -2);
        lua_rawset(L, cache);
        // The metatable goes on after the block is filled, so the finalizer cannot meet a block
        // without contents.
        lua_pushvalue(L, metatable);
        lua_setmetatable(L, -2);
    }
    // Moves the userdata down into the metatable's slot and then cuts off the rest, so the stack
    // has grown by one value.
    lua_replace(L, metatable);
    lua_settop(L, metatable);
}

LuaScriptSystem::ObjectBlock* LuaScriptSystem::toObjectBlock(lua_State* L, int index) {
    // Light userdata has another type and is refused. The size filters out foreign blocks of
    // another length; which class the object belongs to is for the callers to compare.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(ObjectBlock))
        return nullptr;
    return static_cast<ObjectBlock*>(lua_touserdata(L, index));
}

void LuaScriptSystem::reportForeignObject(const char* className, const char* name) {
    Log::getInstance()
        .writeText("Error: ")
        .writeText(name)
        .writeText(", the object is not a ")
        .writeText(className)
        .writeText("\n");
}

// The slow route of a table-object call: the metatable gives the class name, the name gives the
// class, and the class gives the method. It also handles what tableMethodEntry could not match and
// logs why a call goes nowhere.
int LuaScriptSystem::callTableMethod(const char* name, lua_State* L) {
    checkNotYielded();
    if (lua_getmetatable(L, 1) == 0) {
        Log::getInstance().writeText("Lua: No meta table\n");
        return 0;
    }
    // Replaces the metatable on the stack by registry[metatable], the name stored by
    // registerTable, or nil for a table that is not a class's metatable.
    lua_rawget(L, LUA_REGISTRYINDEX);
    const ObjectBlock* const block = toObjectBlock(L, 1);
    if (!lua_isstring(L, -1) || block == nullptr) {
        lua_pop(L, 1);
        return 0;
    }
    void* const object = block->object;
    const ScriptClass* const scriptClass =
        ScriptClassRegistry::getInstance().findClass(lua_tostring(L, -1));
    if (scriptClass == nullptr) {
        Log::getInstance()
            .writeText("Lua: Unknown class name: ")
            .writeText(lua_tostring(L, -1))
            .writeText(" method name: ")
            .writeText(name)
            .writeText("\n");
        lua_pop(L, 1);
        return 0;
    }
    lua_pop(L, 1);
    // The block remembers the class it was created for. Without this comparison a method would run
    // on an object of another type.
    if (block->scriptClass != scriptClass) { // dressed in another class's metatable
        reportForeignObject(scriptClass->getName(), name);
        return 0;
    }
    // With the object gone from the stack, the method's arguments start at index 1.
    lua_remove(L, 1);
    if (object == nullptr) return 0; // already collected
    return invokeMethod(scriptClass->findMethod(name), L, object, lua_gettop(L), 1);
}

lua_State* getCallingScriptState() {
    return callingState;
}

int LuaScriptSystem::globalEntry(lua_State* L) {
    const EntryBinding& binding = bindingOf(L);
    LuaScriptSystem* const host = binding.host;
    host->checkNotYielded();
    // L can be a coroutine's state rather than the host's main one, so native code that needs the
    // caller's stack asks getCallingScriptState. Just this entry sets it.
    callingState = L;
    const Method* const method =
        binding.method != nullptr ? binding.method : host->findFunction(binding.name);
    return method != nullptr ? host->runMethod(*method, L, nullptr, lua_gettop(L), 1) : 0;
}

int LuaScriptSystem::methodEntry(lua_State* L) {
    // Not const, since resolveEntityMethod writes the cache in the binding.
    EntryBinding& binding = bindingOf(L);
    LuaScriptSystem* const host = binding.host;
    host->checkNotYielded();
    return host->callEntityMethod(L, binding.name.c_str(), &binding.cache);
}

int LuaScriptSystem::createEntry(lua_State* L) {
    const EntryBinding& binding = bindingOf(L);
    return binding.host->createObject(binding.name.c_str(), L);
}

int LuaScriptSystem::tableCreateEntry(lua_State* L) {
    const EntryBinding& binding = bindingOf(L);
    return binding.host->createTableObject(binding.name.c_str(), L);
}

int LuaScriptSystem::tableMethodEntry(lua_State* L) {
    const EntryBinding& binding = bindingOf(L);
    LuaScriptSystem* const host = binding.host;
    host->checkNotYielded();
    // An object of the class whose metatable the closure holds (none from pushEntry) runs
    // that class's Method straight away; anything else takes the lookups by name.
    const Method* const method = binding.cache.method;
    if (method != nullptr && lua_getmetatable(L, 1) != 0) {
        // Upvalue 2 exists just for closures made by pushTableMethod; a cached method, tested
        // first, is the sign of one.
        const bool ofClass = lua_rawequal(L, -1, lua_upvalueindex(2)) != 0;
        lua_pop(L, 1);
        // On this route the object stays at index 1, so the arguments are read from index 2 and
        // number one less than the stack's height.
        const ObjectBlock* const block = toObjectBlock(L, 1);
        if (ofClass && block != nullptr && block->object != nullptr &&
            block->scriptClass == binding.tableClass)
            return host->runMethod(*method, L, block->object, lua_gettop(L) - 1, 2);
    }
    return host->callTableMethod(binding.name.c_str(), L);
}

int LuaScriptSystem::tableObjectGc(lua_State* L) {
    // Whatever metatable the object wears, it was made by a table-object class's create
    // function, so it is a ScriptTableObject.
    ObjectBlock* const block = toObjectBlock(L, 1);
    if (block == nullptr) return 0;
    delete static_cast<ScriptTableObject*>(block->object);
    // A method called on the object after this finds null and returns, and a second run of the
    // finalizer deletes nothing.
    block->object = nullptr;
    return 0;
}

LuaScriptSystem* startScriptSystem(LuaScriptSystem** slot) {
    // The old host is destroyed first, and the slot stays null until the new one is built, so it
    // does not point to a deleted host in between.
    delete *slot;
    *slot = nullptr;
    LuaScriptSystem* const host = new LuaScriptSystem();
    *slot = host;
    const std::string productId = std::string("BK_PRODUCT_ID = \"") + ProductId + "\";";
    // Each line is its own chunk, named by its own text, so an error in one is reported and the
    // others still run.
    for (const std::string& chunk : {std::string("BK_IS_CONSOLE_VERSION = false;"), productId,
                                     std::string("BK_IS_MAC_APP_STORE_VERSION = false;")}) {
        host->checkNotYielded();
        lua_State* const L = host->getState();
        // The second test runs just when loading succeeded. Either failure leaves its message on
        // top of the stack, where reportError expects it.
        if (host->loadBuffer(chunk.data(), chunk.size(), chunk.c_str()) != 0 ||
            lua_pcall(L, 0, 0, 0) != 0)
            host->reportError();
    }
    return host;
}
