#pragma once

#include "base/script/Method.h"
#include "base/util/Thread.h"

#include <lua.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Entity;
class ScriptClass;
class ScriptFunctionReference;

// The host of the Lua 5.1 interpreter that runs the game logic, and the binding of native
// functions and classes to it. Scripts run on the main thread only. While the main loop
// renders, it hands the state to the collector thread (beginCollectorWindow), and any
// entry into the host until it takes the state back (endCollectorWindow) is fatal.
//
// Entry functions registered here are C closures with one upvalue, a light userdata that
// points to the host's EntryBinding: the host, the name bound and, for registerFunction,
// the stored Method. The stubs globalEntry ... tableMethodEntry read it.
class LuaScriptSystem {
public:
    static constexpr u32 MaxArgs = ScriptCallFrame::MaxArgs;
    static constexpr u32 MaxResults = ScriptCallFrame::MaxResults;

    LuaScriptSystem();
    virtual ~LuaScriptSystem();
    LuaScriptSystem(const LuaScriptSystem&) = delete;
    LuaScriptSystem& operator=(const LuaScriptSystem&) = delete;

    lua_State* getState() const { return state; }
    const std::set<std::string>& getHiddenGlobals() const { return hiddenGlobals; }
    const std::string& getLastFunctionName() const { return lastFunctionName; }

    // Ends the program (after logging why) when the state is handed to the collector.
    // Inline: every script call passes here. Only the main thread writes the flag.
    void checkNotYielded() const {
        if (yielded.load(std::memory_order_relaxed)) [[unlikely]]
            abortYielded();
    }

    // Loads a chunk (a leading UTF-8 byte order mark skipped) and pushes it, or the error
    // value; returns the Lua status. Precompiled chunks are accepted here: callers decide
    // which files may hold them. chunkName null means "?".
    int loadBuffer(const char* text, size_t size, const char* chunkName);
    // Reports the error value on top of the stack to the script's _ALERT, or to the log,
    // and pops it.
    void reportError();
    // Loads and runs a chunk; with environmentName, inside the global table of that name
    // (created, reading through to _G, when missing). False after reporting an error.
    bool runBuffer(const char* text, size_t size, const char* chunkName,
                   const char* environmentName);
    // Calls the script function name ("table.function" calls it on a global table, and
    // with tableReference it is looked up in that table; both pass the table as self) with
    // the first numArgs argument slots of frame, and converts up to numResults results
    // into its result slots. False when there is no such function or it raised an error.
    // A string result is a new char[] that the caller frees. A null frame passes nothing.
    bool callFunction(const char* name, const i32* tableReference, ScriptCallFrame* frame,
                      u32 numArgs, u32 numResults);
    // The latest error reported by reportError or a failed call, as formatErrorMessage
    // gives it, and forgets it: empty when none came since the last read.
    std::string takeLastError();
    // Rewrites a `[string "name"]:line: text` message as "name(line) : text\n".
    static std::string formatErrorMessage(std::string_view message);
    void printCallStack(const char* firstName, lua_State* L) const;

    // The main loop's side of the collector window.
    void beginCollectorWindow();
    void endCollectorWindow();

    // Registration, once at start-up.
    // The global name is bound to entry as a closure over boundName (name when null): a
    // constructor's global holds its class name.
    void registerCFunction(lua_CFunction entry, const char* name, const char* boundName = nullptr);
    void registerFunction(lua_CFunction entry, Method method);
    void registerTable(const char* name, lua_CFunction create, lua_CFunction gc);
    void pushGlobal(const char* name);
    // Pushes entry as a closure over this host and name (as registerCFunction binds it),
    // for filling tables such as the method fields of a table-object class.
    void pushEntry(lua_CFunction entry, const char* name);
    // Pushes the tableMethodEntry closure of a registered table-object class's method: it
    // also holds the class's metatable, and its binding the class's Method of that name,
    // so that calls on objects of that class skip the lookups by name.
    void pushTableMethod(const char* className, const char* name);

    // Dispatch, called by the entry stubs; each returns the number of results pushed.
    const Method* findFunction(std::string_view name) const;
    int invokeMethod(const Method* method, lua_State* L, void* object, int count, int first);
    // The last class and Method that a method name resolved to. Classes are registered
    // once and never lose a Method, so a found Method stays valid.
    struct MethodCache {
        u32 classId = 0;
        const Method* method = nullptr;
    };
    int callMethod(lua_State* L, const char* name, bool global, MethodCache* cache = nullptr);
    // The Method of the entity's class, or null; entity receives the entity (or null).
    const Method* findEntityMethod(u32 id, const char* name, lua_State* L, Entity** entity,
                                   MethodCache* cache = nullptr) const;
    int createObject(const char* className, lua_State* L);
    int createTableObject(const char* className, lua_State* L);
    int callTableMethod(const char* name, lua_State* L);
    void pushObjectUserdata(lua_State* L, void* object, const char* className);
    // What a userdata made by pushObjectUserdata holds: the object, and the class it was
    // pushed as (null when that class is not registered). Its metatable alone does not
    // tell the class: scripts can swap it through the debug library.
    struct ObjectBlock {
        void* object;
        const ScriptClass* scriptClass;
    };
    // The block of a userdata made by pushObjectUserdata, or null for any other value:
    // scripts can dress other userdata (newproxy) in a class metatable through the debug
    // library. Collect functions of table-object classes check their argument with it.
    static ObjectBlock* toObjectBlock(lua_State* L, int index);

    // Conversions. Table arguments get new reference holders; invokeMethod, createObject
    // and createTableObject release those the body did not take (ScriptValue::takeReference).
    // Returns the number of table references made.
    u32 readArguments(const Method* method, lua_State* L, int count, int first,
                      ScriptCallFrame* frame);
    // Pushes one value; owned strings and arrays (types 5 and 9) are freed.
    void pushValue(lua_State* L, ScriptValue& value);
    // Frees a holder that a table argument produced, and its registry reference.
    void releaseReference(i32* holder);

    // The entry stubs: a global function, an entity class method (first argument the
    // entity id), the creation of an entity object, and the new and methods of a
    // table-object class.
    static int globalEntry(lua_State* L);
    static int methodEntry(lua_State* L);
    static int createEntry(lua_State* L);
    static int tableCreateEntry(lua_State* L);
    static int tableMethodEntry(lua_State* L);
    // The collect function of the table-object classes: deletes the ScriptTableObject that
    // the collected script object holds, once.
    static int tableObjectGc(lua_State* L);

    static void collectGarbage(void* host, const std::atomic<bool>* stopRequested);

    struct EntryBinding {
        LuaScriptSystem* host;
        std::string name;
        const Method* method; // registerFunction only
        // methodEntry: the last class and Method resolved; pushTableMethod: the Method of the
        // class whose metatable the closure holds.
        MethodCache cache;
        // pushTableMethod: that class.
        const ScriptClass* tableClass = nullptr;
    };
    // The binding of the running entry function.
    static EntryBinding& bindingOf(lua_State* L) {
        return *static_cast<EntryBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
    }

private:
    [[noreturn]] static void abortYielded();
    // invokeMethod after the yielded check, with a Method.
    int runMethod(const Method& method, lua_State* L, void* object, int count, int first);
    // callMethod and findEntityMethod after the yielded check.
    int callEntityMethod(lua_State* L, const char* name, MethodCache* cache);
    const Method* resolveEntityMethod(u32 id, const char* name, lua_State* L, Entity** entity,
                                      MethodCache* cache) const;
    // Logs a table-object method refused because the object is not of the method's class.
    static void reportForeignObject(const char* className, const char* name);
    void reportUnknownId(const char* what, u32 id, const char* name, lua_State* L) const;
    // Leaves the binding in bindings.back(); upvalues: values on the stack that the closure
    // holds after the binding (popped).
    void pushClosure(lua_CFunction entry, const char* name, const Method* method, int upvalues = 0);
    void releaseUnclaimedReferences(ScriptCallFrame& frame, u32 count);
    void installTextOnlyLoaders();
    friend class ScriptFunctionReference;
    // Clamps the counts to the frame's slots and makes room on the stack; false when
    // there is none. base is the stack top to return to.
    bool prepareCall(const ScriptCallFrame* frame, u32& numArgs, u32& numResults, int& base);
    // Calls the function pushed above base (with its table above it when withSelf).
    bool callPushedFunction(const char* name, int base, bool withSelf, ScriptCallFrame* frame,
                            u32 numArgs, u32 numResults);
    // Calls the function pushed above base with the argCount values above it, and stores
    // numResults results into frame.
    bool runPushedCall(const char* name, int base, int argCount, ScriptCallFrame* frame,
                       u32 numResults);
    bool pushFunction(const char* name, const i32* tableReference, bool* withSelf);
    bool pushFunctionRaw(const char* name, const char* dot, const i32* tableReference);
    void pushFunctionKey(const char* key);
    // Logs the error value on top of the stack as the failure of calling name. A function
    // that fails again with the same error is not logged again but counted: a script
    // failing in every frame would flood the log.
    void logCallError(const char* name);
    struct RepeatedCallError {
        std::string message;
        u32 repeats = 0;
    };
    using CallErrors = std::map<std::string, RepeatedCallError, std::less<>>;
    // Writes how often the error was repeated, when it was, and forgets it.
    void endRepeatedCallError(CallErrors::iterator error);
    void storeResult(lua_State* L, ScriptValue& slot);
    void signalCollector();

    lua_State* state = nullptr;
    std::map<std::string, Method, std::less<>> functions;
    std::vector<std::unique_ptr<EntryBinding>> bindings;
    std::atomic<bool> gcRunning{false};
    std::atomic<bool> gcAllowed{false};
    std::atomic<bool> yielded{false};
    std::atomic<bool> gcStopping{false};
    // gcEvent: an auto-reset event that wakes the collector thread.
    std::mutex gcEventLock;
    std::condition_variable gcEventSignal;
    bool gcEventSet = false;
    Thread gcThread;
    std::string lastFunctionName;
    std::string lastError;
    // The latest error of each function whose latest call failed.
    CallErrors callErrors;
    // The registry slot of the last function key's Lua string, and its text.
    int keyReference = LUA_NOREF;
    std::string keyText;
    std::set<std::string> hiddenGlobals;
};

// Replaces the host in slot by a new one with the script constants defined; returns it.
LuaScriptSystem* startScriptSystem(LuaScriptSystem** slot);
