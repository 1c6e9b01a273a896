#pragma once

#include "base/script/DebuggerProtocol.h"
#include "base/util/Types.h"

#include <atomic>
#include <memory>

class LuaScriptSystem;
class ScriptDebugger;
class TCPDebugListener;
class Thread;

// The remote script debugger connection of the process. The game connects only when
// asked (the command-line option or the development key) and only to the debugger on
// this machine. A connection thread services the socket; everything that touches the
// script host happens on the main thread, in update (once a frame, between scripts) or
// inside the debug hook while a script is stopped. All members but connectionThread are
// main-thread only.
class DebuggerManager {
public:
    // Told when the debugger asks to end the program.
    class StopDebuggingListener {
    public:
        virtual ~StopDebuggingListener() = default;
        virtual void onStopDebugging() = 0;
    };

    static DebuggerManager& getInstance();

    DebuggerManager();
    ~DebuggerManager();
    DebuggerManager(const DebuggerManager&) = delete;
    DebuggerManager& operator=(const DebuggerManager&) = delete;

    // Connects when not connected, and logs the outcome. The port is for tests.
    void connect(u16 port = DebuggerPort);
    // The main loop's safe point: carries out the debugger's commands and, once the
    // connection has ended, detaches the script host and releases the connection (then
    // tells the stop listener when the debugger asked to quit). waitMs bounds the wait
    // for a first command; the main loop does not wait.
    void update(u32 waitMs = 0);
    // Program end: closes the connection and waits for its thread.
    void shutdown();
    bool isConnected() const;

    // The host to debug (null before it is deleted). Main thread, at a point where no
    // script runs.
    void setScriptHost(LuaScriptSystem* host);
    ScriptDebugger* getScriptDebugger() const { return scriptDebugger.get(); }
    void setStopListener(StopDebuggingListener* listener) { stopListener = listener; }

    // The connection thread's body; the argument is the TCPDebugListener.
    static void connectionThread(void* listener, const std::atomic<bool>* stopRequested);

private:
    void releaseConnection();

    std::unique_ptr<Thread> thread;
    std::unique_ptr<TCPDebugListener> listener;
    StopDebuggingListener* stopListener = nullptr;
    std::unique_ptr<ScriptDebugger> scriptDebugger;
};
