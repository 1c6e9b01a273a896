/*
 * Resolves script ids to live objects and words bad ids for messages. A value without an id gives
 * null, just as an id that names nothing does, so callers need one check.
 */
#include "base/script/api/ScriptArguments.h"

#include "base/core/EntityManager.h"
#include "base/network/NetworkStream.h"

#include <cmath>
#include <cstdio>

Entity* entityArgument(const ScriptValue& value) {
    const std::optional<u32> id = value.getId();
    return id ? EntityManager::getInstance().getEntity(*id) : nullptr;
}

NetworkStream* streamArgument(const ScriptValue& value) {
    const std::optional<u32> id = value.getId();
    return id ? NetworkStream::find(*id) : nullptr;
}

namespace {

constexpr size_t MaxQuotedBytes = 40;

// Handles nan itself because the C library may print it with a sign. Seventeen significant digits
// keep a double exact, and the longest such text fits the buffer.
std::string numberText(f64 number) {
    if (std::isnan(number)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number);
    return text;
}

// A text of 41 bytes shows 40 and then dots. The cut counts bytes, so it can split a UTF-8
// character.
std::string quoted(const char* text) {
    const std::string_view whole(text);
    const std::string_view shown = whole.substr(0, MaxQuotedBytes);
    std::string result = "\"";
    result.append(shown);
    result.append(shown.size() < whole.size() ? "...\"" : "\"");
    return result;
}

} // namespace

std::string idText(const ScriptValue& value) {
    if (const std::optional<u32> id = value.getId()) return std::to_string(*id);
    switch (value.type) {
    case ScriptTypeInteger:
    case ScriptTypeFloat: return numberText(value.number);
    case ScriptTypeBoolean: return value.boolValue ? "true" : "false";
    case ScriptTypeString: return quoted(value.string);
    case ScriptTypeReference: return "table";
    case ScriptTypePointer: return "userdata";
    default: return "nil";
    }
}
