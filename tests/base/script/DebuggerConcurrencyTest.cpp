#include "base/network/BitStream.h"
#include "base/script/DebuggerManager.h"
#include "base/script/DebuggerProtocol.h"
#include "base/script/ScriptDebugger.h"

#include "ScriptTestFixture.h"
#include "support/ProcessTimeout.h"
#include "support/ReservedPort.h"
#include "support/SpawnPiped.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How long the test waits for a line of the peer: only a peer or a game that hangs takes
// this long, however busy the machine.
const int PeerTimeoutMs = static_cast<int>(std::chrono::milliseconds(ProcessTimeout).count());

// The debugger peer (tests/base/script/debugger_peer.py) as a child process. It prints
// "port N" once listening and "ok" or "fail: ..." at its end.
class DebuggerPeer {
public:
    explicit DebuggerPeer(std::vector<std::string> arguments) {
        arguments.insert(
            arguments.begin(),
            {"/usr/bin/python3", std::string(TEST_DATA_DIR) + "/../base/script/debugger_peer.py"});
        descriptor = spawnPiped(std::move(arguments), pid);
        const std::string first = readLine();
        if (first.rfind("port ", 0) == 0) port = std::atoi(first.c_str() + 5);
    }
    ~DebuggerPeer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (descriptor >= 0) close(descriptor);
    }
    DebuggerPeer(const DebuggerPeer&) = delete;
    DebuggerPeer& operator=(const DebuggerPeer&) = delete;

    u16 getPort() const { return static_cast<u16>(port); }

    // The peer's verdict, its last line.
    std::string finish() {
        std::string line, last;
        while (!(line = readLine()).empty())
            last = line;
        return last;
    }

private:
    std::string readLine() {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd entry{descriptor, POLLIN, 0};
            if (poll(&entry, 1, PeerTimeoutMs) <= 0 || read(descriptor, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    pid_t pid = -1;
    int descriptor = -1;
    int port = 0;
};

std::string toHex(const std::vector<u8>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (u8 b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Carries out the peer's commands until done() holds; false when the wait ran out, which
// only a hang explains.
bool updateUntil(DebuggerManager& manager, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        manager.update(100);
    }
    return true;
}

// Waits, carrying out commands, until the connection has ended.
void waitForClose(DebuggerManager& manager) {
    EXPECT_TRUE(updateUntil(manager, [&] { return !manager.isConnected(); }));
}

class DebuggerConcurrencyTest : public ScriptTest {
protected:
    ~DebuggerConcurrencyTest() override {
        manager.shutdown();
        manager.setScriptHost(nullptr);
    }
    DebuggerManager manager;
};

constexpr const char* SessionScript = R"(counter = 0
local function bump(n)
  return n + 1
end
function tick()
  local value, half, flag, nothing, f = 10, 2.5, true, nil, bump
  local loop = {name = "x"}; loop.self = loop
  value = f(value)
  value = f(value)
  counter = counter + value
  return value, loop.name
end)";

} // namespace

// A debugger written from the wire format sets a breakpoint, reads the stop reports, changes
// a local, a table field and a global, steps over, into and out, and lets the script go on.
TEST_F(DebuggerConcurrencyTest, PeerDrivesAStoppedScript) {
    DebuggerPeer peer({"session"});
    ASSERT_NE(peer.getPort(), 0);
    ASSERT_TRUE(run(SessionScript, "dbgtest"));
    manager.setScriptHost(host);
    manager.connect(peer.getPort());
    ASSERT_TRUE(manager.isConnected());
    ScriptDebugger* debugger = manager.getScriptDebugger();
    ASSERT_TRUE(updateUntil(manager, [&] { return debugger->hasBreakpoint("dbgtest", 7); }));

    ASSERT_TRUE(run("result, name = tick()"));
    EXPECT_EQ(eval("result"), "43");
    EXPECT_EQ(eval("name"), "changed");
    EXPECT_EQ(eval("counter"), "143");

    waitForClose(manager);
    EXPECT_EQ(peer.finish(), "ok");
    manager.shutdown();
    EXPECT_EQ(debugger->getDebugListener(), nullptr);
    EXPECT_EQ(debugger->getHookMask(), 0);
    // Debugging has ended: the script runs on without stopping.
    ASSERT_TRUE(run("result = tick()"));
    EXPECT_EQ(eval("counter"), "155");
    const std::string text = takeLog();
    EXPECT_NE(text.find("Remote Debugger: connected (localhost:"), std::string::npos);
    EXPECT_NE(text.find("Remote Debugger: connection closed\n"), std::string::npos);
    EXPECT_EQ(text.find("Error: "), std::string::npos) << text;
}

// Frames that cannot be trusted close the connection with an error line. They arrive while
// the main thread has handed the script state to the collector (the scene renders), which
// must not end the game: the host learns of the end at the next safe point.
TEST_F(DebuggerConcurrencyTest, MalformedFramesCloseTheConnection) {
    BitStream hugeCount;
    hugeCount.writeUInt8(static_cast<u8>(DebugMessageType::SetGlobal));
    writeDebugVariable(hugeCount, {ScriptDebugValue(), ScriptDebugValue::makeString("x")});
    hugeCount.writeUInt8(ScriptDebugValue::Array);
    hugeCount.writeUInt32(0x7FFFFFFF);
    std::vector<u8> hugeFrame(hugeCount.getBuffer(),
                              hugeCount.getBuffer() + hugeCount.getNumberOfBytesUsed());
    const u32 size = static_cast<u32>(hugeFrame.size());
    hugeFrame.insert(hugeFrame.begin(), {u8(size), u8(size >> 8), u8(size >> 16), u8(size >> 24)});

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"length that overflows", "ffffffff05"},
        {"length beyond the limit", "0100100005"},
        {"empty frame", "00000000"},
        {"string past the end", "0300000005ff00"},
        {"count beyond the bytes", toHex(hugeFrame)},
    };
    manager.setScriptHost(host);
    for (const auto& [name, hex] : cases) {
        DebuggerPeer peer({"raw", hex});
        ASSERT_NE(peer.getPort(), 0);
        manager.connect(peer.getPort());
        host->beginCollectorWindow();
        // The peer sees the end of the connection only once the game has closed it.
        EXPECT_EQ(peer.finish(), "ok") << name;
        EXPECT_FALSE(manager.isConnected()) << name;
        host->endCollectorWindow();
        waitForClose(manager);
        manager.shutdown();
        const std::string text = takeLog();
        EXPECT_NE(text.find("Error: Remote Debugger: malformed message"), std::string::npos)
            << name;
        EXPECT_TRUE(run("x = 1")) << name;
    }
}

TEST_F(DebuggerConcurrencyTest, NoDebuggerListening) {
    // Nobody listens on a port kept for the test.
    const ReservedPort unused;
    ASSERT_NE(0, unused.number());
    manager.connect(unused.number());
    EXPECT_FALSE(manager.isConnected());
    EXPECT_NE(takeLog().find("Remote Debugger: connection failed (localhost:"), std::string::npos);
}
