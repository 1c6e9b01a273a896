/*
 * Finds an element's attributes by name and turns their text into numbers, flags, vectors and
 * lists. The readers all look up their text through findAttribute, and those with a bool result
 * and an out parameter report only that the attribute was there, not that its text was well
 * formed. Callers therefore put their default into out first and may ignore the result.
 */
#include "base/loader/Y3DAttributes.h"

#include "base/util/StringUtil.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr u32 MaxFloatListValues = 16;

bool equalsNoCase(const char* value, const char* word) {
    return value != nullptr && strcasecmp(value, word) == 0;
}

} // namespace

const char* findAttribute(const char** attributes, const char* name) {
    // Steps by two so that only names are compared, never values; a null array counts as one
    // without attributes.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        if (equalNames(a[0], name)) return a[1];
    }
    return nullptr;
}

const char* findAttributeOrEmpty(const char** attributes, const char* name) {
    const char* const value = findAttribute(attributes, name);
    return value != nullptr ? value : "";
}

bool readFloatAttribute(const char** attributes, const char* name, f32& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    parseFloat(value, out);
    return true;
}

bool readBoolAttribute(const char** attributes, const char* name) {
    return equalsNoCase(findAttribute(attributes, name), "true");
}

bool readUIntAttribute(const char** attributes, const char* name, u32& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    out = parseUInt(value);
    return true;
}

u32 readFloatListAttribute(const char** attributes, const char* name, f32 out[16]) {
    const char* p = findAttribute(attributes, name);
    if (p == nullptr) return 0;
    u32 count = 0;
    // The count is tested before each write, which keeps it inside out. For "1;2;" the text is
    // used up after the second ';', so two numbers are returned.
    while (*p != '\0' && count < MaxFloatListValues) {
        p = parseFloat(p, out[count++]);
        const char* const separator = std::strchr(p, ';');
        p = separator != nullptr ? separator + 1 : p + std::strlen(p);
    }
    return count;
}

u32 readSkinBindNodeIds(const char** attributes, std::vector<u32>& out) {
    const char* p = findAttribute(attributes, "skinBindNodeIds");
    if (p == nullptr || *p == '\0') return 0;
    u32 count = 0;
    for (;;) {
        // A blank at the end also starts a number: "3 7 " appends 3, 7 and 0.
        out.push_back(parseUInt(p));
        ++count;
        const char* const blank = std::strchr(p, ' ');
        if (blank == nullptr) return count;
        p = blank + 1;
    }
}

bool readTrueFlagAttribute(const char** attributes, const char* name, bool& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    out = equalsNoCase(value, "true");
    return true;
}

bool readFalseFlagAttribute(const char** attributes, const char* name, bool& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    // Unknown text falls the other way than in readTrueFlagAttribute: "yes" gives true here and
    // false there.
    out = !equalsNoCase(value, "false");
    return true;
}

bool readVectorAttribute(const char** attributes, const char* name, Vector3& out) {
    const char* p = findAttribute(attributes, name);
    if (p == nullptr) return false;
    f32* const components[3] = {&out.x, &out.y, &out.z};
    for (f32* component : components) {
        if (*p == '\0') break;
        p = parseFloat(p, *component);
        // Passes over the one character that ended the number. "1 2" sets x to 1 and y to 2, and z
        // keeps the caller's value.
        if (*p != '\0') ++p;
    }
    return true;
}

bool readMaskAttribute(const char** attributes, const char* name, u32& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    // Base 0 lets the prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    out = static_cast<u32>(std::strtoul(value, nullptr, 0));
    return true;
}

bool readIntegerAttribute(const char** attributes, const char* name, i32& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    out = static_cast<i32>(std::strtol(value, nullptr, 10));
    return true;
}
