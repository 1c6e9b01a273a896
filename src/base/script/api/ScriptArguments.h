#pragma once

#include "base/script/ScriptValue.h"

#include <cstring>
#include <string_view>

// Reading arguments in native bodies. A slot of another type than asked (a missing
// argument, a string where a number was declared) reads as 0 or null instead of
// reinterpreting the union.

inline i32 intArgument(const ScriptValue& value) {
    return value.type == ScriptTypeInteger ? value.intValue : 0;
}

inline f32 floatArgument(const ScriptValue& value) {
    return value.type == ScriptTypeFloat ? value.floatValue : 0.0f;
}

inline bool boolArgument(const ScriptValue& value) {
    return value.type == ScriptTypeBoolean && value.boolValue;
}

inline const char* stringArgument(const ScriptValue& value) {
    return value.type == ScriptTypeString ? value.string : nullptr;
}

// A copy in new char[] for ScriptValue::setOwnedString.
inline char* newOwnedString(std::string_view text) {
    char* const copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}
