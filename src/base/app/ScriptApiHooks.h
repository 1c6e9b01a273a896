#pragma once

class Application;
class LuaScriptSystem;

// What the engine asks of the script functions, which are built on top of it: the
// program's wiring (src/app/ScriptApiWiring.cpp, linked into every program that links
// the engine) sets the hooks before main runs. A hook left unset does nothing.
struct ScriptApiHooks {
    // Registers the script classes; the registry is process-wide, so this runs once.
    void (*registerClasses)() = nullptr;
    // Registers the functions and the areas' globals in a new script host.
    void (*registerFunctions)(LuaScriptSystem& host) = nullptr;
    // Drops the listeners scripts added for input actions, before the host goes.
    void (*removeActionListeners)() = nullptr;
    // Called with the game application as it starts (its console then serves scripts) and
    // with null as it ends.
    void (*attachApplication)(Application* application) = nullptr;

    static const ScriptApiHooks& current();
    static void set(const ScriptApiHooks& hooks);
};
