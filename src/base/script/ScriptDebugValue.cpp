#include "base/script/ScriptDebugValue.h"

#include <bit>

ScriptDebugValue ScriptDebugValue::makeInteger(i32 value) {
    ScriptDebugValue result;
    result.type = Integer;
    result.bits = static_cast<u32>(value);
    return result;
}

ScriptDebugValue ScriptDebugValue::makeBoolean(bool value) {
    ScriptDebugValue result;
    result.type = Boolean;
    result.bits = value ? 1 : 0;
    return result;
}

ScriptDebugValue ScriptDebugValue::makeFloat(f32 value) {
    ScriptDebugValue result;
    result.type = Float;
    result.bits = std::bit_cast<u32>(value);
    return result;
}

ScriptDebugValue ScriptDebugValue::makeString(std::string value) {
    ScriptDebugValue result;
    result.type = String;
    result.text = std::move(value);
    return result;
}

ScriptDebugValue ScriptDebugValue::makeReference(u32 address) {
    ScriptDebugValue result;
    result.type = Reference;
    result.bits = address;
    return result;
}

f32 ScriptDebugValue::getFloat() const {
    return std::bit_cast<f32>(bits);
}
