#pragma once

#include "base/script/ScriptCallFrame.h"
#include "base/script/ScriptValue.h"
#include "base/util/MathTypes.h"

#include <cstring>
#include <string>
#include <string_view>

class Entity;
class NetworkStream;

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

// Id arguments (ScriptValue::getId): a value that is not a number names no object.

// An entity id argument for code that takes 0 as no entity (no entity has the id 0).
inline u32 entityIdArgument(const ScriptValue& value) {
    return value.getId().value_or(0);
}

// The registered entity that an id argument names, or null.
Entity* entityArgument(const ScriptValue& value);

// The Stream that an id argument names, or null.
NetworkStream* streamArgument(const ScriptValue& value);

// An id argument as the messages about unknown ids write it: a number as the unsigned id
// it names; anything else as the script gave it: nil, true, false, a string in quotes (cut
// after 40 bytes), table, userdata, or a number that stands for no integer (nan, inf).
std::string idText(const ScriptValue& value);

// A copy in new char[] for ScriptValue::setOwnedString.
inline char* newOwnedString(std::string_view text) {
    char* const copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Three float arguments from slot first on, as a vector.
inline Vector3 vectorArguments(const ScriptCallFrame* frame, u32 first = 0) {
    return {floatArgument(frame->args[first]), floatArgument(frame->args[first + 1]),
            floatArgument(frame->args[first + 2])};
}

// The vector as the first three (float) results.
inline void setVectorResults(ScriptCallFrame* frame, const Vector3& v) {
    frame->results[0].setFloat(v.x);
    frame->results[1].setFloat(v.y);
    frame->results[2].setFloat(v.z);
}
