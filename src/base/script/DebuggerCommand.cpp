/*
 * Turns one payload from the script debugger into a command value and later replays it as one call
 * on the script host. decode checks the size, reads the 8-bit type and lets decodeFields read the
 * fields which that type carries. apply switches on the same type and passes those fields on, so a
 * new type with fields needs a case in both switches.
 */
#include "base/script/DebuggerCommand.h"

#include "base/script/ScriptDebugInterface.h"

namespace {

bool readPath(BitStream& message, std::vector<ScriptDebugValue>& path) {
    u16 length = 0;
    if (!message.readUInt16(length)) return false;
    // Each value is at least its 8-bit type.
    if (length > message.getNumberOfUnreadBits() / 8) return false;
    // The check above bounds this allocation: with 24 unread bits a length of 4 is refused, since
    // 24 / 8 leaves room for 3 values.
    path.resize(length);
    for (ScriptDebugValue& value : path) {
        if (!readDebugValue(message, value)) return false;
    }
    return true;
}

bool decodeFields(BitStream& message, DebuggerCommand& command) {
    switch (command.type) {
    case DebugMessageType::AddBreakpoint:
    case DebugMessageType::RemoveBreakpoint:
        return readDebugText(message, command.chunkName) && message.readUInt32(command.number);
    case DebugMessageType::GetLocals:
        return message.readUInt32(command.number);
    case DebugMessageType::SetLocal: {
        // The level takes 16 bits on the wire, while number is 32 bits wide and also serves the
        // breakpoint lines.
        u16 level = 0;
        if (!message.readUInt16(level)) return false;
        command.number = level;
        return readDebugVariable(message, command.variable) && readPath(message, command.path);
    }
    case DebugMessageType::SetGlobal:
        return readDebugVariable(message, command.variable) && readPath(message, command.path);
    // Types without fields, such as Continue, succeed here, and so do unknown ones, which apply
    // then ignores.
    default:
        return true;
    }
}

} // namespace

bool DebuggerCommand::decode(const u8* payload, u32 size, DebuggerCommand& command) {
    // Fields left from an earlier decode must not leak into this command. After a failure it may
    // be partly filled.
    command = DebuggerCommand();
    if (size == 0 || size > MaxDebugPayloadBytes) return false;
    BitStream message(payload, size, BitStream::Ownership::View);
    u8 type = 0;
    if (!message.readUInt8(type)) return false;
    command.type = static_cast<DebugMessageType>(type);
    return decodeFields(message, command);
}

void DebuggerCommand::apply(ScriptDebugInterface& host) const {
    switch (type) {
    case DebugMessageType::AddBreakpoint:
        host.addBreakpoint(chunkName.c_str(), number);
        break;
    case DebugMessageType::RemoveBreakpoint:
        host.removeBreakpoint(chunkName.c_str(), number);
        break;
    case DebugMessageType::Continue:
        host.resume();
        break;
    case DebugMessageType::StepInto:
        host.stepInto();
        break;
    case DebugMessageType::Stop:
        host.stopDebugging();
        break;
    case DebugMessageType::StopAndQuit:
        host.removeDebugHook();
        break;
    case DebugMessageType::Pause:
        host.pause();
        break;
    case DebugMessageType::StepOver:
        host.stepOver();
        break;
    case DebugMessageType::StepOut:
        host.stepOut();
        break;
    case DebugMessageType::GetLocals:
        host.requestLocals(number);
        break;
    case DebugMessageType::Reserved:
        host.reserved();
        break;
    case DebugMessageType::SetLocal:
        host.setLocalVariable(number, variable, static_cast<u32>(path.size()), path.data());
        break;
    case DebugMessageType::SetGlobal:
        host.setGlobalVariable(variable, static_cast<u32>(path.size()), path.data());
        break;
    default:
        break;
    }
}
