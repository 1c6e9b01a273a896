#pragma once

#include "base/core/ILogSink.h"
#include "base/script/DebuggerCommand.h"
#include "base/script/DebuggerFrameReader.h"
#include "base/script/ScriptDebugListener.h"
#include "base/util/Types.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class BitStream;

// The game's end of a remote debugger connection. The connection thread calls update in
// a loop: it waits for bytes without spinning, cuts them into frames and queues the
// decoded commands; the main thread carries them out through pollCommands. Reports of the
// stopped script (main thread) and log text (any thread) are sent as frames; the lock
// keeps frames of different threads whole. Log text is never written while the lock is
// held, since log delivery takes the log's lock before this one.
class TCPDebugListener : public ScriptDebugListener, public ILogSink {
public:
    // How long a send may wait for room before the connection is given up.
    static constexpr i32 SendTimeoutMs = 5000;
    static constexpr f64 KeepAliveIntervalMs = 2000.0;

    TCPDebugListener() = default;
    ~TCPDebugListener() override;
    TCPDebugListener(const TCPDebugListener&) = delete;
    TCPDebugListener& operator=(const TCPDebugListener&) = delete;

    // Connects to the debugger on the loopback address; on success the listener also
    // receives the log. False when already connected or the connect fails.
    bool connect(u16 port = DebuggerPort);
    bool isConnected() const;
    // Ends the connection from any thread; the connection thread then returns.
    void closeConnection();
    bool isQuitRequested() const { return quitRequested.load(std::memory_order_acquire); }

    // One pass of the connection thread: keep-alive, then waits at most until the next
    // keep-alive for bytes and handles them. False once the connection is closed.
    bool update();

    void onBreak(const char* chunkName, u32 line) override;
    void onLocals(const std::vector<ScriptDebugVariable>& variables) override;
    void onCallStack(const std::vector<ScriptStackEntry>& entries) override;
    void onGlobals(const std::vector<ScriptDebugVariable>& variables) override;
    void pollCommands(ScriptDebugInterface* host, u32 waitMs) override;

    void write(const char* text) override;

private:
    void sendKeepAliveWhenDue();
    // Waits up to timeoutMs for the socket to become readable (or closed).
    void waitForBytes(i32 timeoutMs) const;
    // Returns false after a bad frame; the connection is then closed.
    bool receiveMessages();
    bool handleFrame(const u8* payload, u32 size);
    void sendDebugMessage(const BitStream& message);
    bool sendAll(const u8* bytes, std::size_t size);
    void sendVariables(DebugMessageType type, const std::vector<ScriptDebugVariable>& variables);
    void closeLocked(DebugMessageType finalCommand);
    bool queueCommand(DebuggerCommand&& command);
    f64 millisecondsSinceKeepAlive() const;

    mutable std::recursive_mutex lock;
    int socket = -1;        // open until the destructor; guarded by lock
    bool connected = false; // guarded by lock
    bool logSinkAdded = false;
    i64 keepAliveStart = 0;     // connection thread only
    DebuggerFrameReader reader; // connection thread only
    std::atomic<bool> quitRequested{false};

    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<DebuggerCommand> commands; // guarded by queueLock
};
