// The script functions sit above the engine, which calls them through ScriptApiHooks. This
// file is linked into every program that links the engine (the game, its tests and
// tools), so each hands them in before main runs.
#include "base/app/ScriptApiHooks.h"
#include "base/script/api/ApplicationScriptApi.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptingActionListener.h"

namespace {

[[maybe_unused]] const bool scriptApiWired = [] {
    ScriptApiHooks hooks;
    hooks.registerClasses = [] { registerScriptClasses(); };
    hooks.registerFunctions = [](LuaScriptSystem& host) { registerScriptFunctions(host); };
    hooks.removeActionListeners = [] { ScriptingActionListener::removeAll(); };
    hooks.attachApplication = registerApplicationScriptFunctions;
    ScriptApiHooks::set(hooks);
    return true;
}();

} // namespace
