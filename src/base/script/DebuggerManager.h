#pragma once

// The remote script debugger's connection. So far nothing connects: the protocol comes
// with the debugger subsystem; the application calls these at its start, the F10 key
// and its end.
class DebuggerManager {
public:
    static void connect();
    static void shutdown();
};
