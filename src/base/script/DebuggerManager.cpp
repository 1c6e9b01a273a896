/*
 * Owns the debugger connection: a listener for the socket, a thread that services it and the
 * script debugger that commands act on. connect builds the first two, update carries out commands
 * and notices when the thread has finished, and releaseConnection takes everything down in a fixed
 * order. The script debugger lives apart from the connection, so either can come first and the
 * later one links them.
 */
#include "base/script/DebuggerManager.h"

#include "base/core/Log.h"
#include "base/script/ScriptDebugger.h"
#include "base/script/TCPDebugListener.h"
#include "base/util/Thread.h"

DebuggerManager& DebuggerManager::getInstance() {
    static DebuggerManager instance;
    return instance;
}

DebuggerManager::DebuggerManager() = default;

DebuggerManager::~DebuggerManager() {
    shutdown();
}

void DebuggerManager::connect(u16 port) {
    if (listener != nullptr) {
        if (listener->isConnected()) return;
        // A connection that has ended but was not yet collected by update is released before a new
        // one replaces it.
        releaseConnection();
    }
    auto candidate = std::make_unique<TCPDebugListener>();
    const bool connected = candidate->connect(port);
    Log::getInstance()
        .writeText("Remote Debugger: ")
        .writeText(connected ? "connected" : "connection failed")
        .writeText(" (")
        .writeText(DebuggerHostName)
        .writeText(":")
        .writeUInt(port)
        .writeText(")\n");
    // On failure the candidate dies here and the members stay untouched.
    if (!connected) return;
    listener = std::move(candidate);
    if (scriptDebugger != nullptr) scriptDebugger->setDebugListener(listener.get());
    thread = std::make_unique<Thread>(connectionThread, listener.get(), Thread::DefaultStackSize);
    thread->setJoinOnStop(true);
    if (!thread->start()) {
        listener->closeConnection();
        releaseConnection();
    }
}

void DebuggerManager::connectionThread(void* argument, const std::atomic<bool>* stopRequested) {
    TCPDebugListener* const connection = static_cast<TCPDebugListener*>(argument);
    while (!stopRequested->load(std::memory_order_acquire) && connection->update()) {
    }
    Log::getInstance().writeText("Remote Debugger: connection closed\n");
}

void DebuggerManager::update(u32 waitMs) {
    if (listener == nullptr) return;
    listener->pollCommands(scriptDebugger.get(), waitMs);
    // Checked after pollCommands, because releasing destroys the listener that the commands are
    // polled from.
    if (thread->getState() == Thread::Finished) releaseConnection();
}

bool DebuggerManager::isConnected() const {
    return listener != nullptr && listener->isConnected();
}

void DebuggerManager::shutdown() {
    if (listener == nullptr) return;
    listener->closeConnection();
    releaseConnection();
}

void DebuggerManager::releaseConnection() {
    if (scriptDebugger != nullptr && scriptDebugger->getDebugListener() == listener.get())
        scriptDebugger->setDebugListener(nullptr);
    // The listener was closed, so the thread ends on its own; stop() waits for it.
    thread->stop();
    thread.reset();
    // The flag is read before the listener is destroyed. The stop listener is told last, when
    // thread and listener are both null, so isConnected is already false inside its callback.
    const bool quit = listener->isQuitRequested();
    listener.reset();
    if (quit && stopListener != nullptr) stopListener->onStopDebugging();
}

void DebuggerManager::setScriptHost(LuaScriptSystem* host) {
    // The old debugger goes before a new one is built; a null host stops at that.
    scriptDebugger.reset();
    if (host == nullptr) return;
    scriptDebugger = std::make_unique<ScriptDebugger>(*host);
    if (listener != nullptr && listener->isConnected())
        scriptDebugger->setDebugListener(listener.get());
}
