/*
 * Reads and writes the debugger's messages: texts, values and key-value variables inside a
 * BitStream, and the frame around a whole message. Values and variables call each other, since an
 * array value is a list of variables and a variable is two values. Each write function fixes the
 * field order that its read counterpart expects, so the two must change together.
 */
#include "base/script/DebuggerProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// The least a variable takes on the wire: two type codes.
constexpr u32 MinVariableBits = 16;

bool readElements(BitStream& message, ScriptDebugValue& value, u32 depth) {
    u32 count = 0;
    if (!message.readUInt32(count)) return false;
    // Every element needs bits that were received: a count beyond them is a lie.
    if (count > message.getNumberOfUnreadBits() / MinVariableBits) return false;
    // Grown as elements arrive, so what is allocated is bounded by what was received.
    for (u32 i = 0; i < count; ++i) {
        ScriptDebugVariable element;
        // Elements sit one level below their array, and the depth passed on here is what lets
        // readDebugValue stop the recursion.
        if (!readDebugVariable(message, element, depth + 1)) return false;
        value.elements.push_back(std::move(element));
    }
    return true;
}

} // namespace

bool readDebugText(BitStream& message, std::string& text) {
    u16 length = 0;
    if (!message.readUInt16(length)) return false;
    // writeDebugString writes no bytes after a zero length, so the reader must not move to a byte
    // boundary either.
    if (length == 0) return true;
    message.alignReadToByteBoundary();
    if (length > message.getNumberOfUnreadBits() / 8) return false;
    text.resize(length);
    return message.readAlignedBytes(text.data(), length);
}

std::unique_ptr<BitStream> newDebugMessage(DebugMessageType type) {
    auto message = std::make_unique<BitStream>();
    message->writeUInt8(static_cast<u8>(type));
    return message;
}

std::vector<u8> frameDebugMessage(const BitStream& message) {
    const u32 size = message.getNumberOfBytesUsed();
    std::vector<u8> frame(DebugFrameHeaderBytes + size);
    // Lowest byte first: a size of 261 is written as 5, 1, 0, 0.
    for (u32 i = 0; i < DebugFrameHeaderBytes; ++i)
        frame[i] = static_cast<u8>(size >> (8 * i));
    if (size != 0) std::memcpy(frame.data() + DebugFrameHeaderBytes, message.getBuffer(), size);
    return frame;
}

void writeDebugString(BitStream& message, std::string_view text) {
    // The length is cut before it is written, so the 16-bit field and the bytes that follow agree.
    const std::size_t length = std::min<std::size_t>(text.size(), BitStream::MaxStringLength);
    message.writeUInt16(static_cast<u16>(length));
    if (length != 0) message.writeAlignedBytes(text.data(), static_cast<u32>(length));
}

void writeDebugValue(BitStream& message, const ScriptDebugValue& value) {
    message.writeUInt8(static_cast<u8>(value.type));
    switch (value.type) {
    case ScriptDebugValue::Integer:
    case ScriptDebugValue::Float:
    case ScriptDebugValue::Reference:
        message.writeUInt32(value.bits);
        break;
    case ScriptDebugValue::Boolean:
        message.writeBool(value.getBoolean() ? 1 : 0);
        break;
    case ScriptDebugValue::String:
        writeDebugString(message, value.text);
        break;
    case ScriptDebugValue::Array:
        message.writeUInt32(static_cast<u32>(value.elements.size()));
        for (const ScriptDebugVariable& element : value.elements)
            writeDebugVariable(message, element);
        break;
    // Other types are written as their type code alone, which is what the default case of
    // readDebugValue expects.
    default:
        break;
    }
}

void writeDebugVariable(BitStream& message, const ScriptDebugVariable& variable) {
    writeDebugValue(message, variable.key);
    writeDebugValue(message, variable.value);
}

bool readDebugValue(BitStream& message, ScriptDebugValue& value, u32 depth) {
    // The outermost value has depth 0, so depth 64 is still read and 65 is refused. An array at
    // depth 64 can therefore only be empty.
    if (depth > MaxDebugValueDepth) return false;
    // Clears text and elements from an earlier use; readElements appends to the list and would
    // otherwise extend the old one.
    value = ScriptDebugValue();
    u8 type = 0;
    if (!message.readUInt8(type)) return false;
    value.type = type;
    switch (type) {
    case ScriptDebugValue::Integer:
    case ScriptDebugValue::Float:
    case ScriptDebugValue::Reference:
        return message.readUInt32(value.bits);
    case ScriptDebugValue::Boolean: {
        u8 bit = 0;
        if (!message.readBool(bit)) return false;
        value.bits = bit;
        return true;
    }
    case ScriptDebugValue::String:
        return readDebugText(message, value.text);
    case ScriptDebugValue::Array:
        return readElements(message, value, depth);
    default:
        return true;
    }
}

bool readDebugVariable(BitStream& message, ScriptDebugVariable& variable, u32 depth) {
    return readDebugValue(message, variable.key, depth) &&
           readDebugValue(message, variable.value, depth);
}
