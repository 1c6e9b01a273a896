#pragma once

struct lua_State;

// The script state (the main one or a coroutine) that called the running global function,
// for bodies that look at the script itself, such as the call stack. Set by the global
// entry stub on the thread that runs scripts.
lua_State* getCallingScriptState();
