#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Text helpers shared by the whole engine. All functions are stateless and reentrant.

// Copy without leading and trailing spaces, carriage returns and line feeds.
std::string trimString(const std::string& text);

// Appends the pieces of source between separators to out and returns their number.
// With trim every piece is trimmed; with skipLeadingSeparator a separator at the very start
// does not split. When the separator does not occur the result is 1 for a non-empty piece
// and 0 for an empty one. An empty separator never splits.
int tokenizeString(const std::string& source, const std::string& separator,
                   std::vector<std::string>& out, bool trim, bool skipLeadingSeparator);

// Replaces every '/' of path by NUL and appends a pointer to every piece, the last included.
void splitPathInPlace(char* path, std::vector<char*>& pieces);

std::string toForwardSlashes(const std::string& path);
void toForwardSlashesInPlace(std::string& path);

// Locale-independent number parsers for NUL-terminated text; they never fail and
// wrap silently on overflow.
u32 parseUInt(const char* text);
i32 parseInt(const char* text);
// Returns the position after the digits.
const char* parseUIntPrefix(const char* text, u32& value);
// Returns the position after the number.
const char* parseFloat(const char* text, f32& value);

// Space-separated number lists: every space ends a field, the last field is always parsed.
// The array forms write at most out.size() values and return how many they wrote.
void parseFloatList(const char* text, std::vector<f32>& values);
std::size_t parseFloatArray(const char* text, std::span<f32> out);
std::size_t parseUIntArray(const char* text, std::span<u32> out);
std::size_t parseUShortArray(const char* text, std::span<u16> out);
constexpr std::size_t kIntArrayMaxValues = 256;
std::size_t parseIntArray(const char* text, std::span<i32, kIntArrayMaxValues> out);

// A new copy of text with its NUL; null for null text.
std::unique_ptr<char[]> duplicateString(const char* text);

// First occurrence of needle in haystack ignoring case; null when either is null or empty
// or when there is none.
const char* findStringNoCase(const char* haystack, const char* needle);
