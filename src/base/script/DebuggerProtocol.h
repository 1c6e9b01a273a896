#pragma once

#include "base/network/BitStream.h"
#include "base/script/ScriptDebugValue.h"
#include "base/util/Types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The remote script debugger's wire format. The game connects to the debugger; the byte
// stream is a sequence of frames, a 32-bit little-endian payload length and the payload,
// a BitStream whose first field is the message type (8 bits).

enum class DebugMessageType : u8 {
    // From the game.
    KeepAlive = 0,
    Break = 1,
    Locals = 2,
    CallStack = 3,
    Globals = 4,
    // From the debugger.
    AddBreakpoint = 5,
    RemoveBreakpoint = 6,
    Continue = 7,
    StepInto = 8,
    Stop = 9,
    StopAndQuit = 10,
    Pause = 11,
    StepOver = 12,
    StepOut = 13,
    GetLocals = 14,
    Reserved = 15,
    SetLocal = 16,
    SetGlobal = 17,
    // From the game, also in answer to GetFullLog.
    LogText = 18,
    GetFullLog = 19,
};

constexpr u16 DebuggerPort = 61407;
// The debugger runs on this machine: the game only ever connects to the loopback address.
constexpr const char* DebuggerHostName = "localhost";
constexpr const char* DebuggerAddress = "127.0.0.1";
constexpr u32 DebugFrameHeaderBytes = 4;
// The largest payload accepted from the debugger: its messages are commands of a few
// values; anything longer is a broken or hostile peer.
constexpr u32 MaxDebugPayloadBytes = 1u << 18;
// Tables nested deeper than this are sent (and accepted) as references only, so neither
// side recurses without bound.
constexpr u32 MaxDebugValueDepth = 64;

// A new outgoing message holding its type.
std::unique_ptr<BitStream> newDebugMessage(DebugMessageType type);
// The frame of a message: its byte count, then its bytes.
std::vector<u8> frameDebugMessage(const BitStream& message);

// A string field; texts longer than a string can hold are cut to MaxStringLength bytes.
void writeDebugString(BitStream& message, std::string_view text);
void writeDebugValue(BitStream& message, const ScriptDebugValue& value);
void writeDebugVariable(BitStream& message, const ScriptDebugVariable& variable);
// False when the message ends early, a count cannot fit in the bits left, or arrays nest
// deeper than MaxDebugValueDepth. Unknown types carry nothing.
bool readDebugValue(BitStream& message, ScriptDebugValue& value, u32 depth = 0);
// A string (zero bytes kept); false when the message holds fewer bytes than its length.
bool readDebugText(BitStream& message, std::string& text);
bool readDebugVariable(BitStream& message, ScriptDebugVariable& variable, u32 depth = 0);
