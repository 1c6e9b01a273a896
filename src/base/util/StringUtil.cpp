/*
 * Trims, splits, copies and searches text, and parses numbers and number lists without reporting
 * errors. The list functions go through forEachField, which cuts at spaces and passes pointers
 * into the original text. This works without copies or terminators because the number parsers stop
 * by themselves at the first character that does not fit. The integer parsers and the exponent of
 * parseFloat all rest on parseUIntPrefix and share its wrap-around.
 */
#include "base/util/StringUtil.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

char lowerCase(char c) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // become, hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// 10^exponent by repeated multiplication in single precision. Once the power has overflowed
// to infinity further factors change nothing, so huge exponents end early.
f32 powerOfTen(u32 exponent) {
    f32 power = 1.0f;
    // Takes at most 39 rounds, since 1e39 is already beyond the range of a float.
    for (u32 i = 0; i < exponent && !std::isinf(power); ++i)
        power *= 10.0f;
    return power;
}

// Walks the space-separated fields of text and hands the start of each to store, at most
// maxFields times. Every space ends a field; the last field is always handed over, even when
// it is empty. Returns the number of fields handed over.
template <typename Store>
std::size_t forEachField(const char* text, std::size_t maxFields, Store store) {
    if (*text == '\0') return 0;
    std::size_t count = 0;
    const char* field = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ' ') continue;
        // Tested before store, so the callback never receives an index at or past the limit.
        if (count == maxFields) return count;
        store(count++, field);
        field = p + 1;
    }
    if (count < maxFields) store(count++, field);
    return count;
}

template <typename T, typename Parse>
std::size_t parseFieldsInto(const char* text, std::span<T> out, Parse parse) {
    return forEachField(text, out.size(),
                        [&](std::size_t i, const char* field) { out[i] = parse(field); });
}

f32 parseFloatValue(const char* text) {
    f32 value;
    parseFloat(text, value);
    return value;
}

} // namespace

std::string trimString(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

int tokenizeString(const std::string& source, const std::string& separator,
                   std::vector<std::string>& out, bool trim, bool skipLeadingSeparator) {
    const auto append = [&](std::string piece) {
        out.push_back(trim ? trimString(piece) : std::move(piece));
    };
    const std::size_t length = separator.size();
    // An empty separator would match everywhere without advancing.
    if (length == 0 || source.find(separator) == std::string::npos) {
        append(source);
        // Looks at the piece after trimming: a source of one space with trim returns 0, yet an
        // empty string has been appended.
        return out.back().empty() ? 0 : 1;
    }
    int separators = 0;
    std::size_t pieceStart = 0;
    // Starting past the leading separator keeps it in the first piece: "/a/b" split at "/" is
    // searched from index 1 and gives "/a" and "b", so 2.
    std::size_t found = source.find(separator, skipLeadingSeparator ? length : 0);
    while (found != std::string::npos) {
        append(source.substr(pieceStart, found - pieceStart));
        ++separators;
        pieceStart = found + length;
        found = source.find(separator, pieceStart);
    }
    append(source.substr(pieceStart));
    return separators + 1;
}

// The pieces point into path, so its buffer must be writable and outlive them. "a//b" gives "a",
// an empty piece and "b".
void splitPathInPlace(char* path, std::vector<char*>& pieces) {
    pieces.push_back(path);
    for (char* p = path; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        pieces.push_back(p + 1);
    }
}

std::string toForwardSlashes(const std::string& path) {
    std::string result = path;
    toForwardSlashesInPlace(result);
    return result;
}

void toForwardSlashesInPlace(std::string& path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
}

// Without a leading digit value is 0 and text comes back unmoved. The value wraps modulo 2^32, so
// "4294967296" gives 0.
const char* parseUIntPrefix(const char* text, u32& value) {
    value = 0;
    for (; isDigit(*text); ++text)
        value = value * 10u + static_cast<u32>(*text - '0');
    return text;
}

u32 parseUInt(const char* text) {
    u32 value;
    parseUIntPrefix(text, value);
    return value;
}

i32 parseInt(const char* text) {
    // Negated while unsigned, because the 2147483648 of "-2147483648" does not fit in an i32
    // before the sign is applied.
    if (*text == '-') return static_cast<i32>(0u - parseUInt(text + 1));
    return static_cast<i32>(parseUInt(text));
}

const char* parseFloat(const char* text, f32& value) {
    const char* p = text;
    while (*p == ' ')
        ++p;
    const bool negative = *p == '-';
    if (negative) ++p;

    f32 result = 0.0f;
    for (; isDigit(*p); ++p)
        result = result * 10.0f + static_cast<f32>(*p - '0');
    if (*p == '.') {
        // The scale and each digit's product are double; only the running sum is rounded to float
        // after every digit.
        f64 scale = 0.1;
        for (++p; isDigit(*p); ++p) {
            result = static_cast<f32>(result + (*p - '0') * scale);
            scale *= 0.1;
        }
    }
    if (*p == 'e') {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        u32 exponent;
        p = parseUIntPrefix(p, exponent);
        const f32 power = powerOfTen(exponent);
        // Dividing by the power avoids multiplying by an inexact 0.1. For "-2.5e-1" this is 2.5 /
        // 10 = 0.25, negated below. An 'e' without digits means exponent 0 and changes nothing, as
        // the power is then 1.
        result = negativeExponent ? result / power : result * power;
    }
    value = negative ? -result : result;
    return p;
}

void parseFloatList(const char* text, std::vector<f32>& values) {
    forEachField(text, std::numeric_limits<std::size_t>::max(),
                 [&](std::size_t, const char* field) { values.push_back(parseFloatValue(field)); });
}

std::size_t parseFloatArray(const char* text, std::span<f32> out) {
    return parseFieldsInto(text, out, parseFloatValue);
}

// Two spaces in a row enclose an empty field, which parses as 0: "1  2" gives 1, 0, 2. Elements
// past the returned count keep their old values.
std::size_t parseUIntArray(const char* text, std::span<u32> out) {
    return parseFieldsInto(text, out, parseUInt);
}

std::size_t parseUShortArray(const char* text, std::span<u16> out) {
    return parseFieldsInto(text, out,
                           [](const char* field) { return static_cast<u16>(parseUInt(field)); });
}

std::size_t parseIntArray(const char* text, std::span<i32, kIntArrayMaxValues> out) {
    // The conversion to a span of dynamic length is what lets parseFieldsInto deduce its element
    // type.
    return parseFieldsInto(text, std::span<i32>(out), parseInt);
}

std::unique_ptr<char[]> duplicateString(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    // Skips the zero fill, since memcpy writes all size bytes, the NUL included.
    auto copy = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(copy.get(), text, size);
    return copy;
}

const char* findStringNoCase(const char* haystack, const char* needle) {
    if (haystack == nullptr || needle == nullptr || *needle == '\0') return nullptr;
    for (const char* start = haystack; *start != '\0'; ++start) {
        std::size_t i = 0;
        // The haystack's NUL never matches a needle character, so the comparison cannot run past
        // the end.
        while (needle[i] != '\0' && lowerCase(start[i]) == lowerCase(needle[i]))
            ++i;
        // Must come before the test for the haystack's end: finding "B" in "ab" reaches both ends
        // at once, and that is a match.
        if (needle[i] == '\0') return start;
        // The rest of the haystack is shorter than the needle.
        if (start[i] == '\0') return nullptr;
    }
    return nullptr;
}
