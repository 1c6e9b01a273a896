#pragma once

#include "base/util/Types.h"

#include <string>

class DomXMLFile;

// Reading the keys of the herd's XML files: a key is a property path in which "%s" stands
// for an element path and "%d" for an index.
class AnimalFileKeys {
public:
    explicit AnimalFileKeys(DomXMLFile& file) : file(file) {}

    // key with %s replaced by element and %d by index.
    static std::string expand(const char* key, const std::string& element, u32 index = 0);

    // The value, or null when the key is absent.
    const char* text(const std::string& key) const;
    bool has(const std::string& key) const { return text(key) != nullptr; }
    // parseFloat of the value; 0 when absent.
    f32 getFloat(const std::string& key) const;
    // A decimal integer (saturated at the i32 range); fallback when absent or not a number.
    i32 getInt(const std::string& key, i32 fallback) const;
    // True only for exactly "true".
    bool getBool(const std::string& key) const;
    u32 childCount(const std::string& key, u32 maximum) const;

private:
    DomXMLFile& file;
};
