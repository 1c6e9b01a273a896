/*
 * Checks the script debugger from the wire up: the bit layout of values, the cutting of a byte
 * stream into frames, the decoding of commands, and the stopping and inspecting of a running Lua
 * function. The protocol tests need neither a script nor a connection. The debugger tests run one
 * fixed chunk: at a stop the debugger reports to a recording listener, which answers with the next
 * queued action. A test therefore queues its actions before it calls tick(), which returns only
 * when the script has ended.
 */
#include "base/script/DebuggerCommand.h"
#include "base/script/DebuggerFrameReader.h"
#include "base/script/DebuggerProtocol.h"
#include "base/script/ScriptDebugger.h"

#include "ScriptTestFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<u8> payloadOf(const BitStream& message) {
    return std::vector<u8>(message.getBuffer(),
                           message.getBuffer() + message.getNumberOfBytesUsed());
}

// Feeds bytes into a reader in pieces of the given size; returns the payloads it cut.
std::vector<std::vector<u8>> cutFrames(const std::vector<u8>& bytes, std::size_t piece,
                                       bool* bad = nullptr) {
    // A piece of zero would never advance the loop. The flag is only ever raised, so the caller
    // starts it at false; frames cut before a bad length are still returned.
    DebuggerFrameReader reader;
    std::vector<std::vector<u8>> frames;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t room = 0;
        u8* destination = reader.prepareReceive(room);
        const std::size_t count = std::min({piece, bytes.size() - at, room});
        std::memcpy(destination, bytes.data() + at, count);
        reader.commitReceive(count);
        const u8* payload = nullptr;
        u32 size = 0;
        // One piece can complete several frames or none, so the reader is emptied before it
        // receives more.
        for (;;) {
            const auto status = reader.nextFrame(payload, size);
            if (status == DebuggerFrameReader::Status::NeedMore) break;
            if (status == DebuggerFrameReader::Status::Bad) {
                if (bad) *bad = true;
                return frames;
            }
            frames.emplace_back(payload, payload + size);
        }
    }
    return frames;
}

} // namespace

// The wire layout of a value, bit by bit: a boolean is one bit, and a string after it
// starts at the next byte boundary.
TEST(DebuggerProtocolTest, ValuesHaveTheWireLayout) {
    ScriptDebugVariable variable;
    variable.key = ScriptDebugValue::makeBoolean(true);
    variable.value = ScriptDebugValue::makeString("ab");
    auto message = newDebugMessage(DebugMessageType::Locals);
    writeDebugVariable(*message, variable);
    writeDebugValue(*message, ScriptDebugValue::makeInteger(-2));
    writeDebugValue(*message, ScriptDebugValue::makeString(""));
    // The same fields written one by one: after the one-bit boolean every field is
    // shifted by a bit until the string's bytes align.
    BitStream check;
    // The first 2 is the message type, the second the type of the boolean key, which goes out
    // before its value. Up to the string's bytes that makes 8 + 8 + 1 + 8 + 16 = 41 bits, so "ab"
    // starts at bit 48, after 7 bits of padding.
    check.writeUInt8(2);
    check.writeUInt8(2);
    check.writeBool(1);
    check.writeUInt8(4);
    check.writeUInt16(2);
    check.writeAlignedBytes("ab", 2);
    check.writeUInt8(1);
    check.writeUInt32(0xFFFFFFFE);
    check.writeUInt8(4);
    check.writeUInt16(0);
    EXPECT_EQ(payloadOf(*message), payloadOf(check));

    BitStream reader(message->getBuffer(), message->getNumberOfBytesUsed(),
                     BitStream::Ownership::View);
    // The message type has to be consumed first, as readDebugVariable starts at the key's type
    // byte.
    u8 type = 0;
    ASSERT_TRUE(reader.readUInt8(type));
    ScriptDebugVariable back;
    ScriptDebugValue integer, empty;
    ASSERT_TRUE(readDebugVariable(reader, back));
    ASSERT_TRUE(readDebugValue(reader, integer));
    ASSERT_TRUE(readDebugValue(reader, empty));
    EXPECT_TRUE(back.key.getBoolean());
    EXPECT_EQ(back.value.text, "ab");
    EXPECT_EQ(integer.getInteger(), -2);
    EXPECT_EQ(empty.type, u32(ScriptDebugValue::String));
    EXPECT_EQ(empty.text, "");
}

// The frames take 4 + 12 and 4 + 1 bytes, 21 in all. In pieces of 3, the sixth holds the last byte
// of the first frame and two of the next header; in pieces of 5, the fourth ends right behind that
// header.
TEST(DebuggerProtocolTest, FramesAreCutWhateverTheSplit) {
    auto first = newDebugMessage(DebugMessageType::AddBreakpoint);
    writeDebugString(*first, "chunk");
    first->writeUInt32(9);
    auto second = newDebugMessage(DebugMessageType::Continue);
    std::vector<u8> stream = frameDebugMessage(*first);
    const std::vector<u8> tail = frameDebugMessage(*second);
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(5), stream.size()}) {
        const auto frames = cutFrames(stream, piece);
        ASSERT_EQ(frames.size(), 2u) << piece;
        EXPECT_EQ(frames[0], payloadOf(*first));
        EXPECT_EQ(frames[1], payloadOf(*second));
    }
}

// Lengths beyond the limit, a length that would overflow 32 bits once the header is added,
// and an empty frame spoil the stream; nothing is allocated for them.
TEST(DebuggerProtocolTest, BadFrameLengthsSpoilTheStream) {
    // Each case is a little-endian length and one payload byte. 0xFFFFFFFD plus the 4 header bytes
    // wraps to 1, so a check of the 32-bit sum would take that frame for complete. 0x00100001 is 1
    // MiB plus one.
    const std::vector<std::vector<u8>> cases = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0x07},
        {0xFD, 0xFF, 0xFF, 0xFF, 0x07},
        {0x01, 0x00, 0x10, 0x00, 0x07},
        {0x00, 0x00, 0x00, 0x00, 0x07},
    };
    for (const auto& bytes : cases) {
        bool bad = false;
        EXPECT_TRUE(cutFrames(bytes, bytes.size(), &bad).empty());
        EXPECT_TRUE(bad) << int(bytes[0]);
    }
}

// Each case writes a payload without its frame length, starting at the type byte. The types are
// plain numbers, so the cases do not follow a change of the enum.
TEST(DebuggerProtocolTest, CommandsDecodeOrAreRefused) {
    struct Case {
        const char* name;
        std::function<void(BitStream&)> write;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"breakpoint",
         [](BitStream& m) {
             m.writeUInt8(5);
             writeDebugString(m, "c");
             m.writeUInt32(3);
         },
         true},
        {"breakpoint without line",
         [](BitStream& m) {
             m.writeUInt8(5);
             writeDebugString(m, "c");
         },
         false},
        {"string longer than message",
         [](BitStream& m) {
             m.writeUInt8(5);
             m.writeUInt16(60000);
         },
         false},
        {"set global",
         [](BitStream& m) {
             // The braces give the value first and the key second, while the wire has the key
             // first: this sets x to 1. The 16-bit number behind it counts the path entries, and
             // zero means the global itself.
             m.writeUInt8(17);
             writeDebugVariable(
                 m, {ScriptDebugValue::makeInteger(1), ScriptDebugValue::makeString("x")});
             m.writeUInt16(0);
         },
         true},
        {"array count beyond bytes",
         [](BitStream& m) {
             // The key x, then an array that claims 2147483647 elements and brings none. Reserving
             // room by that count before checking it would ask for gigabytes.
             m.writeUInt8(17);
             m.writeUInt8(4);
             writeDebugString(m, "x");
             m.writeUInt8(6);
             m.writeUInt32(0x7FFFFFFF);
         },
         false},
        {"path longer than message",
         [](BitStream& m) {
             m.writeUInt8(16);
             m.writeUInt16(0);
             writeDebugVariable(
                 m, {ScriptDebugValue::makeInteger(1), ScriptDebugValue::makeString("x")});
             m.writeUInt16(0xFFFF);
         },
         false},
        {"arrays nested too deep",
         [](BitStream& m) {
             m.writeUInt8(17);
             m.writeUInt8(4);
             writeDebugString(m, "x");
             // This nests MaxDebugValueDepth + 2 arrays, since i runs from 0 through
             // MaxDebugValueDepth + 1; each array is the value of the single element around it.
             for (u32 i = 0; i <= MaxDebugValueDepth + 1; ++i) {
                 m.writeUInt8(6);
                 m.writeUInt32(1);
                 m.writeUInt8(0); // key: void
             }
         },
         false},
        {"unknown type", [](BitStream& m) { m.writeUInt8(200); }, true},
    };
    // Type 200 is expected to decode: an unknown command is not a malformed one, unlike a known
    // type whose fields run short.
    for (const Case& c : cases) {
        BitStream message;
        c.write(message);
        const std::vector<u8> payload = payloadOf(message);
        DebuggerCommand command;
        EXPECT_EQ(DebuggerCommand::decode(payload.data(), u32(payload.size()), command), c.valid)
            << c.name;
    }
}

namespace {

// A listener that records the reports and answers each stop with the next step of a
// script of actions.
class RecordingDebugListener : public ScriptDebugListener {
public:
    void onBreak(const char* chunkName, u32 line) override {
        events.push_back("break " + std::string(chunkName) + ":" + std::to_string(line));
    }
    void onLocals(const std::vector<ScriptDebugVariable>& variables) override {
        locals = variables;
        events.push_back("locals");
    }
    void onCallStack(const std::vector<ScriptStackEntry>& entries) override {
        stack = entries;
        events.push_back("stack");
    }
    void onGlobals(const std::vector<ScriptDebugVariable>& variables) override {
        globals = variables;
        events.push_back("globals");
    }
    void pollCommands(ScriptDebugInterface* host, u32) override {
        ASSERT_FALSE(actions.empty()) << "stopped with nothing left to do";
        // The action leaves the queue before it runs, so the queue then holds just the steps for
        // later polls.
        auto action = std::move(actions.front());
        actions.pop_front();
        action(*host);
    }

    // Returns null when the last report has no such local. The pointer leads into the stored
    // report, so the next onLocals() makes it invalid.
    const ScriptDebugValue* local(const std::string& name) const {
        for (const auto& v : locals)
            if (v.key.text == name) return &v.value;
        return nullptr;
    }
    bool hasGlobal(const std::string& name) const {
        for (const auto& v : globals)
            if (v.key.text == name) return true;
        return false;
    }

    std::vector<std::string> events;
    std::vector<ScriptDebugVariable> locals, globals;
    std::vector<ScriptStackEntry> stack;
    std::deque<std::function<void(ScriptDebugInterface&)>> actions;
};

class ScriptDebuggerTest : public ScriptTest {
protected:
    ScriptDebuggerTest() : debugger(*host) {
        EXPECT_TRUE(run(R"(counter = 0
local function bump(n)
  return n + 1
end
function tick()
  local value, half, flag, nothing, f = 3.0, 3.5, true, nil, bump
  local loop = {name = "x"}; loop.self = loop
  value = f(value)
  value = f(value)
  counter = counter + value
  return value
end)",
                        "chunk"));
        debugger.setDebugListener(&listener);
    }
    // Members are destroyed in reverse order, the listener before the debugger, so it is detached
    // while both still exist.
    ~ScriptDebuggerTest() override { debugger.setDebugListener(nullptr); }

    // value starts at 3 and bump adds one twice, so an undisturbed first call gives "5 5". The
    // counter keeps its value between calls.
    std::string tick() {
        run("result = tick()");
        return eval("result") + " " + eval("counter");
    }

    ScriptDebugger debugger;
    RecordingDebugListener listener;
};

} // namespace

// A breakpoint set twice is still one: a single removal takes the line hook away. Attaching a
// listener drops the breakpoints, even if it is the same listener again, so tests add theirs after
// the fixture has attached it.
TEST_F(ScriptDebuggerTest, NoHookWithoutWorkAndBreakpointsClearedOnAttach) {
    EXPECT_EQ(debugger.getHookMask(), 0);
    debugger.addBreakpoint("chunk", 7);
    debugger.addBreakpoint("chunk", 7);
    EXPECT_EQ(debugger.getHookMask(), LUA_MASKLINE);
    debugger.removeBreakpoint("chunk", 7);
    EXPECT_EQ(debugger.getHookMask(), 0);
    debugger.addBreakpoint("chunk", 7);
    debugger.setDebugListener(&listener);
    EXPECT_FALSE(debugger.hasBreakpoint("chunk", 7));
    EXPECT_EQ(tick(), "5 5");
    EXPECT_TRUE(listener.events.empty());
}

// Break, step over (not into the callee), step into, step out; each stop reports the
// break, the call stack, the locals and the globals in this order.
TEST_F(ScriptDebuggerTest, BreakpointsAndSteps) {
    debugger.addBreakpoint("chunk", 7);
    listener.actions = {
        [](ScriptDebugInterface& h) { h.stepOver(); },
        [](ScriptDebugInterface& h) { h.stepInto(); },
        [](ScriptDebugInterface& h) { h.stepOut(); },
        [](ScriptDebugInterface& h) {
            h.removeBreakpoint("chunk", 7);
            h.resume();
        },
    };
    EXPECT_EQ(tick(), "5 5");
    const std::vector<std::string> expected = {"break chunk:7", "stack", "locals", "globals",
                                               "break chunk:8", "stack", "locals", "globals",
                                               "break chunk:2", "stack", "locals", "globals",
                                               "break chunk:9", "stack", "locals", "globals"};
    EXPECT_EQ(listener.events, expected);
    EXPECT_EQ(listener.stack.at(0).source, "chunk");
    EXPECT_EQ(listener.stack.at(0).line, 9u);
    EXPECT_EQ(listener.stack.at(0).functionName, "tick");
    EXPECT_EQ(debugger.getHookMask(), 0);
}

// Lua 5.1 has a single number type, so the value decides: 3.0 is reported as an integer and 3.5 as
// a float. A nil local is still listed, with a text in place of a value.
TEST_F(ScriptDebuggerTest, SnapshotsConvertValues) {
    debugger.addBreakpoint("chunk", 7);
    listener.actions = {[](ScriptDebugInterface& h) { h.resume(); }};
    tick();
    ASSERT_NE(listener.local("value"), nullptr);
    EXPECT_EQ(listener.local("value")->type, u32(ScriptDebugValue::Integer));
    EXPECT_EQ(listener.local("value")->getInteger(), 3);
    EXPECT_EQ(listener.local("half")->type, u32(ScriptDebugValue::Float));
    EXPECT_EQ(listener.local("half")->getFloat(), 3.5f);
    EXPECT_TRUE(listener.local("flag")->getBoolean());
    EXPECT_EQ(listener.local("nothing")->text, "Unknown data type");
    EXPECT_EQ(listener.local("f")->text, "function");
    const ScriptDebugValue* loop = listener.local("loop");
    ASSERT_EQ(loop->type, u32(ScriptDebugValue::Array));
    ASSERT_EQ(loop->elements.size(), 2u);
    // The table contains itself, so expanding it fully would never end; the inner occurrence
    // arrives as a Reference. Lua promises no order of table fields, hence the look at the key.
    for (const auto& element : loop->elements) {
        if (element.key.text == "self")
            EXPECT_EQ(element.value.type, u32(ScriptDebugValue::Reference));
        else
            EXPECT_EQ(element.value.text, "x");
    }
    EXPECT_TRUE(listener.hasGlobal("counter"));
    for (const char* hidden : {"string", "table", "_G", "tick", "debug"})
        EXPECT_FALSE(listener.hasGlobal(hidden)) << hidden;
}

TEST_F(ScriptDebuggerTest, VariablesChangeOnlyWhileStopped) {
    const ScriptDebugValue name = ScriptDebugValue::makeString("loop");
    debugger.setGlobalVariable(
        {ScriptDebugValue::makeInteger(7), ScriptDebugValue::makeString("counter")}, 0, nullptr);
    EXPECT_EQ(eval("counter"), "0");
    debugger.addBreakpoint("chunk", 9);
    // The stop is just before counter = counter + value, so 100 and 40 give 140 and tick() returns
    // 40. The variable called name holds "loop": as a path of one entry it leads to the table
    // whose field is set to "y".
    listener.actions = {[&](ScriptDebugInterface& h) {
        h.setLocalVariable(
            0, {ScriptDebugValue::makeInteger(40), ScriptDebugValue::makeString("value")}, 0,
            nullptr);
        h.setLocalVariable(
            0, {ScriptDebugValue::makeString("y"), ScriptDebugValue::makeString("name")}, 1, &name);
        // A nil key and a value of type array change nothing.
        h.setLocalVariable(0, {ScriptDebugValue::makeString("z"), ScriptDebugValue()}, 1, &name);
        ScriptDebugValue array;
        array.type = ScriptDebugValue::Array;
        h.setGlobalVariable({array, ScriptDebugValue::makeString("counter")}, 0, nullptr);
        h.setGlobalVariable(
            {ScriptDebugValue::makeInteger(100), ScriptDebugValue::makeString("counter")}, 0,
            nullptr);
        // The locals reported at the stop were taken before the changes, so a fresh report is
        // needed for the checks below.
        h.requestLocals(0);
        h.resume();
    }};
    // result has to exist before the metatable is set: __newindex runs only for absent keys, so
    // tick() can still assign result and the debugger can write counter.
    run("result = 0 setmetatable(_G, {__newindex = function() error('no new globals') end})");
    EXPECT_EQ(tick(), "40 140");
    EXPECT_EQ(listener.local("value")->getInteger(), 40);
    const ScriptDebugValue* loop = listener.local("loop");
    ASSERT_NE(loop, nullptr);
    bool renamed = false;
    for (const auto& element : loop->elements)
        renamed |= element.key.text == "name" && element.value.text == "y";
    EXPECT_TRUE(renamed);
}

// Ending the debugging from inside a stop also releases the script. With one action queued, a
// second stop would fail the test.
TEST_F(ScriptDebuggerTest, StopDebuggingLetsAStoppedScriptGoOn) {
    debugger.addBreakpoint("chunk", 7);
    listener.actions = {[](ScriptDebugInterface& h) { h.stopDebugging(); }};
    EXPECT_EQ(tick(), "5 5");
    EXPECT_EQ(debugger.getDebugListener(), nullptr);
    EXPECT_EQ(debugger.getHookMask(), 0);
}
