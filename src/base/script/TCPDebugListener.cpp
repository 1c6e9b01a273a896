/*
 * Keeps one socket to a debugger and carries traffic both ways. The thread that calls update
 * receives and decodes frames, and the commands meant for the script wait in a queue until
 * pollCommands applies them to a host. Reports and log text leave through sendDebugMessage, which
 * any thread may call because the lock covers a whole frame. Apart from the destructor, the
 * connection ends through closeLocked, which puts a last command in the same queue. Where both
 * locks are needed, the connection lock is taken before the queue lock.
 */
#include "base/script/TCPDebugListener.h"

#include "base/core/Log.h"
#include "base/network/SocketUtil.h"
#include "base/script/ScriptDebugInterface.h"
#include "base/util/PerformanceCounter.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace {

// A peer that sends commands faster than the main thread takes them is not a debugger.
constexpr std::size_t MaxQueuedCommands = 65536;

// Reads errno, so call it straight after the failed socket call, before anything can overwrite it.
// EINTR counts as well, because an interrupted call moved no data and can be repeated.
bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

TCPDebugListener::~TCPDebugListener() {
    // Done before this lock is taken, to keep the order of the log's lock first and this one
    // second.
    if (logSinkAdded) Log::getInstance().removeSink(this);
    std::lock_guard guard(lock);
    connected = false;
    closeTcpSocket(socket);
}

bool TCPDebugListener::connect(u16 port) {
    {
        std::lock_guard guard(lock);
        // The socket outlives its connection, so a listener that was connected once refuses
        // another connect even after that connection has ended.
        if (socket >= 0) return false;
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) return false;
        if (!connectTcpSocket(socket, DebuggerAddress, port)) {
            closeTcpSocket(socket);
            return false;
        }
        connected = true;
        // The clock starts here, so the first keep-alive is due a full interval after connecting
        // and not at once.
        keepAliveStart = static_cast<i64>(readPerformanceCounter());
    }
    // Outside the lock: log delivery takes the log's lock first, then this one.
    logSinkAdded = Log::getInstance().addSink(this);
    return true;
}

bool TCPDebugListener::isConnected() const {
    std::lock_guard guard(lock);
    return connected;
}

void TCPDebugListener::closeConnection() {
    std::lock_guard guard(lock);
    closeLocked(DebugMessageType::Stop);
}

// The socket stays open until the destructor, so the connection thread may still poll
// it; shutting it down wakes that poll. The host learns of the end through the queue.
void TCPDebugListener::closeLocked(DebugMessageType finalCommand) {
    // The first close wins: a later one finds the flag cleared and queues nothing, so the host
    // gets one ending command for the connection.
    if (!connected) return;
    connected = false;
    ::shutdown(socket, SHUT_RDWR);
    DebuggerCommand command;
    command.type = finalCommand;
    queueCommand(std::move(command));
}

f64 TCPDebugListener::millisecondsSinceKeepAlive() const {
    return ticksToMilliseconds(readPerformanceCounter() - static_cast<u64>(keepAliveStart));
}

bool TCPDebugListener::update() {
    {
        std::lock_guard guard(lock);
        if (!connected) return false;
        sendKeepAliveWhenDue();
    }
    // Measured again after the possible send, which restarts the clock.
    const f64 untilKeepAlive = KeepAliveIntervalMs - millisecondsSinceKeepAlive();
    // The cast cuts off the fraction, so one is added: with 0.4 ms left the wait is 1 ms, where 0
    // would make the calling loop spin until the keep-alive is due.
    waitForBytes(untilKeepAlive > 0.0 ? static_cast<i32>(untilKeepAlive) + 1 : 0);
    bool frameOk = true;
    {
        std::lock_guard guard(lock);
        // Another thread may have closed the connection during the wait, which runs without the
        // lock.
        if (!connected) return false;
        frameOk = receiveMessages();
        if (!frameOk) closeLocked(DebugMessageType::Stop);
    }
    if (!frameOk) {
        Log::getInstance().writeText(
            "Error: Remote Debugger: malformed message, connection closed\n");
    }
    return isConnected();
}

void TCPDebugListener::sendKeepAliveWhenDue() {
    if (millisecondsSinceKeepAlive() <= KeepAliveIntervalMs) return;
    // Takes the lock that update already holds, which works only because the mutex is recursive.
    sendDebugMessage(*newDebugMessage(DebugMessageType::KeepAlive));
    keepAliveStart = static_cast<i64>(readPerformanceCounter());
}

void TCPDebugListener::waitForBytes(i32 timeoutMs) const {
    pollfd entry{socket, POLLIN, 0};
    poll(&entry, 1, timeoutMs);
}

// One receive a pass: a peer that never stops sending cannot keep the lock from the
// threads that report to it.
bool TCPDebugListener::receiveMessages() {
    std::size_t room = 0;
    u8* const destination = reader.prepareReceive(room);
    const ssize_t received = recv(socket, destination, room, 0);
    if (received < 0 && wouldBlock()) return true;
    // Zero means that the peer ended the stream, a negative value a real error. Both return true,
    // because false is kept for bad frames; update learns of the close from isConnected.
    if (received <= 0) {
        closeLocked(DebugMessageType::Stop);
        return true;
    }
    reader.commitReceive(static_cast<std::size_t>(received));
    const u8* payload = nullptr;
    u32 size = 0;
    for (;;) {
        const DebuggerFrameReader::Status status = reader.nextFrame(payload, size);
        if (status == DebuggerFrameReader::Status::NeedMore) return true;
        if (status == DebuggerFrameReader::Status::Bad || !handleFrame(payload, size)) return false;
        // The frame just handled may have closed the connection, by a stop message or a failed
        // answer. Frames still in the reader are then dropped.
        if (!connected) return true;
    }
}

bool TCPDebugListener::handleFrame(const u8* payload, u32 size) {
    DebuggerCommand command;
    if (!DebuggerCommand::decode(payload, size, command)) return false;
    switch (command.type) {
    case DebugMessageType::GetFullLog: {
        auto answer = newDebugMessage(DebugMessageType::LogText);
        writeDebugString(*answer, "TODO: getFullLog\n");
        sendDebugMessage(*answer);
        return true;
    }
    case DebugMessageType::Stop:
        closeLocked(DebugMessageType::Stop);
        return true;
    case DebugMessageType::StopAndQuit:
        // Set before the close, so that whoever sees the connection ended by this message also
        // sees the quit request.
        quitRequested.store(true, std::memory_order_release);
        closeLocked(DebugMessageType::StopAndQuit);
        return true;
    case DebugMessageType::AddBreakpoint:
    case DebugMessageType::RemoveBreakpoint:
    case DebugMessageType::Continue:
    case DebugMessageType::StepInto:
    case DebugMessageType::Pause:
    case DebugMessageType::StepOver:
    case DebugMessageType::StepOut:
    case DebugMessageType::GetLocals:
    case DebugMessageType::Reserved:
    case DebugMessageType::SetLocal:
    case DebugMessageType::SetGlobal:
        // A full queue gives false here, which receiveMessages treats like a malformed frame, so
        // the connection is closed.
        return queueCommand(std::move(command));
    default:
        return true; // messages of the game's direction and unknown types
    }
}

// The commands that end the connection are always taken: the host must learn of the end.
bool TCPDebugListener::queueCommand(DebuggerCommand&& command) {
    // Worked out before the command is moved into the queue. With 65536 commands waiting, a
    // further StepInto is refused, but a Stop still goes in.
    const bool ending =
        command.type == DebugMessageType::Stop || command.type == DebugMessageType::StopAndQuit;
    std::lock_guard guard(queueLock);
    if (commands.size() >= MaxQueuedCommands && !ending) return false;
    commands.push_back(std::move(command));
    queueSignal.notify_one();
    return true;
}

void TCPDebugListener::pollCommands(ScriptDebugInterface* host, u32 waitMs) {
    std::deque<DebuggerCommand> batch;
    {
        std::unique_lock guard(queueLock);
        // With waitMs 0 this never blocks. Otherwise the predicate keeps a spurious wakeup from
        // ending the wait early.
        if (commands.empty() && waitMs != 0) {
            queueSignal.wait_for(guard, std::chrono::milliseconds(waitMs),
                                 [this] { return !commands.empty(); });
        }
        // Takes the whole queue at once and applies it after the queue lock is released, so new
        // commands can arrive meanwhile and a command that sends a report never holds the queue
        // lock while taking the connection lock.
        batch.swap(commands);
    }
    // Without a host the batch is already out of the queue and is discarded.
    if (host == nullptr) return;
    for (const DebuggerCommand& command : batch)
        command.apply(*host);
}

void TCPDebugListener::sendDebugMessage(const BitStream& message) {
    // Built before locking, so other senders wait only for the transmission itself.
    const std::vector<u8> frame = frameDebugMessage(message);
    std::lock_guard guard(lock);
    if (connected && !sendAll(frame.data(), frame.size())) closeLocked(DebugMessageType::Stop);
}

// The whole frame or nothing usable: a frame cut short would break every later one.
bool TCPDebugListener::sendAll(const u8* bytes, std::size_t size) {
    while (size != 0) {
        // The kernel may take only part: if 600 of 1000 bytes go out, the loop continues with the
        // remaining 400. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE
        // could end the process.
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && !wouldBlock()) return false;
        pollfd entry{socket, POLLOUT, 0};
        // The limit holds for each wait, not for the frame, so a peer that keeps taking a few
        // bytes can stretch a send beyond SendTimeoutMs.
        if (poll(&entry, 1, SendTimeoutMs) <= 0) return false;
    }
    return true;
}

void TCPDebugListener::sendVariables(DebugMessageType type,
                                     const std::vector<ScriptDebugVariable>& variables) {
    auto message = newDebugMessage(type);
    // The count goes first, so the receiver knows how many variables follow.
    message->writeUInt32(static_cast<u32>(variables.size()));
    for (const ScriptDebugVariable& variable : variables)
        writeDebugVariable(*message, variable);
    sendDebugMessage(*message);
}

void TCPDebugListener::onBreak(const char* chunkName, u32 line) {
    auto message = newDebugMessage(DebugMessageType::Break);
    writeDebugString(*message, chunkName);
    message->writeUInt32(line);
    sendDebugMessage(*message);
}

void TCPDebugListener::onLocals(const std::vector<ScriptDebugVariable>& variables) {
    sendVariables(DebugMessageType::Locals, variables);
}

void TCPDebugListener::onCallStack(const std::vector<ScriptStackEntry>& entries) {
    auto message = newDebugMessage(DebugMessageType::CallStack);
    message->writeUInt32(static_cast<u32>(entries.size()));
    for (const ScriptStackEntry& entry : entries) {
        message->writeUInt32(entry.line);
        writeDebugString(*message, entry.source);
        writeDebugString(*message, entry.functionName);
    }
    sendDebugMessage(*message);
}

void TCPDebugListener::onGlobals(const std::vector<ScriptDebugVariable>& variables) {
    sendVariables(DebugMessageType::Globals, variables);
}

// Called by the log, under its lock, from any thread.
void TCPDebugListener::write(const char* text) {
    // Runs under the log's lock, so nothing on the way to the socket may write log text.
    auto message = newDebugMessage(DebugMessageType::LogText);
    writeDebugString(*message, text);
    sendDebugMessage(*message);
}
