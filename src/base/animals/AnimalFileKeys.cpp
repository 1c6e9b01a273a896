/*
 * Turns key patterns into property paths and reads the values found there as text, numbers or
 * flags. Absent keys give a default instead of an error, so callers need no check of their own.
 */
#include "base/animals/AnimalFileKeys.h"

#include "base/core/DomXMLFile.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

std::string AnimalFileKeys::expand(const char* key, const std::string& element, u32 index) {
    std::string out;
    for (const char* c = key; *c != '\0'; ++c) {
        // Inserted text is not scanned again, and a "%" before any other character is copied as it
        // is. "animal(%d)" with index 2 becomes "animal(2)".
        if (c[0] == '%' && c[1] == 's') {
            out += element;
            ++c;
        } else if (c[0] == '%' && c[1] == 'd') {
            out += std::to_string(index);
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

const char* AnimalFileKeys::text(const std::string& key) const {
    return file.getValue(key.c_str());
}

f32 AnimalFileKeys::getFloat(const std::string& key) const {
    f32 value = 0.0f;
    if (const char* const valueText = text(key)) parseFloat(valueText, value);
    return value;
}

i32 AnimalFileKeys::getInt(const std::string& key, i32 fallback) const {
    const char* const value = text(key);
    if (value == nullptr) return fallback;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    if (end == value) return fallback;
    // Where long is wider than i32, "3000000000" is cut to 2147483647 here. Text after the digits
    // is ignored: "12abc" gives 12.
    return static_cast<i32>(std::clamp<long>(parsed, INT_MIN, INT_MAX));
}

bool AnimalFileKeys::getBool(const std::string& key) const {
    const char* const value = text(key);
    return value != nullptr && std::strcmp(value, "true") == 0;
}

u32 AnimalFileKeys::childCount(const std::string& key, u32 maximum) const {
    return std::min(file.getNumChildren(key.c_str()), maximum);
}
