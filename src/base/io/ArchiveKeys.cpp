/*
 * Keeps the process-wide archive keys and converts key sets to and from text. The current set
 * starts as a copy of the defaults and is read and replaced as a whole under currentLock. Text is
 * parsed into a separate object first and reaches the current set only through setArchiveKeys,
 * which validates it, so a failed parse leaves the keys in force untouched.
 */
#include "base/io/ArchiveKeys.h"

#include "base/core/Log.h"

#include <mutex>

namespace {

ArchiveKeys makeDefaultKeys() {
    ArchiveKeys keys;
    keys.keyString = "2sR3TK7kXYNF9BG6vcBSc6stuFuvLUWu";
    keys.keyWords = {0x1b2f2d80, 0xcc366357};
    keys.variant.boxOrder = {4, 6, 1, 5, 3, 7, 2, 0};
    keys.variant.permutation = {14, 5, 9,  19, 20, 15, 27, 24, 17, 30, 23, 4,  1, 8,  26, 31,
                                28, 2, 22, 10, 6,  12, 16, 32, 29, 21, 18, 13, 7, 11, 3,  25};
    keys.variant.stateKeyWords = {0xa3f9c1aa, 0x7692fb1d};
    keys.variant.slotMembers = {65, 46, 11, 9,  28, 4,  22, 7,  60, 35, 1,  23, 67, 41, 24, 38, 27,
                                17, 47, 10, 26, 13, 52, 44, 33, 20, 55, 51, 30, 0,  40, 50, 32, 3,
                                42, 58, 66, 5,  6,  43, 61, 18, 37, 53, 63, 25, 45, 19, 62, 15, 54,
                                14, 64, 2,  16, 34, 59, 36, 39, 21, 31, 8,  12, 56, 29, 48, 49, 57};
    keys.variant.walkStart = 40;
    keys.variant.walkStep = 60;
    return keys;
}

// Guards the object behind current(); take it before calling that function and hold it while using
// the reference.
std::mutex currentLock;

// Built on first use, so it does not depend on the order in which the program's static objects are
// initialised.
ArchiveKeys& current() {
    static ArchiveKeys keys = defaultArchiveKeys();
    return keys;
}

constexpr std::size_t kKeyStringLength = 32;

// The key words are not tested here: any two 32-bit values are accepted.
bool isValid(const ArchiveKeys& keys) {
    return keys.keyString.size() == kKeyStringLength && isValidDesVariantDefinition(keys.variant);
}

// Takes just the field's name, which keeps its value out of the log.
void reportBadField(const char* field) {
    Log::getInstance()
        .writeText("Error: archive key setting '")
        .writeText(field)
        .writeText("' is not valid\n");
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads text as count numbers of `digits` hexadecimal digits each.
template <typename T, std::size_t N>
bool parseHex(const std::string& text, int digits, std::array<T, N>& values) {
    // The exact length also keeps the indexing below in range.
    if (text.size() != N * digits) return false;
    for (std::size_t i = 0; i < N; ++i) {
        u32 value = 0;
        for (int d = 0; d < digits; ++d) {
            const int digit = hexDigit(text[i * digits + d]);
            if (digit < 0) return false;
            // The highest digit comes first: "1b" gives 1, then 1 * 16 + 11 = 27.
            value = (value << 4) | static_cast<u32>(digit);
        }
        // The cast loses nothing as long as digits is at most two per byte of T, as in the calls
        // below: 8 for u32, 1 or 2 for u8.
        values[i] = static_cast<T>(value);
    }
    return true;
}

// The inverse of parseHex, in lower case. Digits above the given count would be dropped, so a
// one-digit field must hold values below 16.
template <typename T, std::size_t N>
std::string formatHex(const std::array<T, N>& values, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const T value : values)
        for (int d = digits - 1; d >= 0; --d)
            text += kDigits[(value >> (4 * d)) & 15];
    return text;
}

} // namespace

const ArchiveKeys& defaultArchiveKeys() {
    static const ArchiveKeys keys = makeDefaultKeys();
    return keys;
}

ArchiveKeys getArchiveKeys() {
    std::lock_guard<std::mutex> guard(currentLock);
    // The returned copy is made before the guard unlocks, so a caller cannot see a half-replaced
    // set.
    return current();
}

bool setArchiveKeys(const ArchiveKeys& keys) {
    if (!isValid(keys)) {
        Log::getInstance().writeText("Error: archive keys are not valid\n");
        return false;
    }
    std::lock_guard<std::mutex> guard(currentLock);
    current() = keys;
    return true;
}

ArchiveKeysText archiveKeysToText(const ArchiveKeys& keys) {
    const std::array<u8, 2> walk = {keys.variant.walkStart, keys.variant.walkStep};
    return {keys.keyString,
            formatHex(keys.keyWords, 8),
            formatHex(keys.variant.stateKeyWords, 8),
            formatHex(keys.variant.boxOrder, 1),
            formatHex(keys.variant.permutation, 2),
            formatHex(keys.variant.slotMembers, 2),
            formatHex(walk, 2)};
}

bool archiveKeysFromText(const ArchiveKeysText& text, ArchiveKeys& keys) {
    std::array<u8, 2> walk{};
    // Every field is parsed before the results are looked at, so one call reports all malformed
    // fields and not just the first.
    const struct {
        const char* name;
        bool ok;
    } fields[] = {
        {"keyString", text.keyString.size() == kKeyStringLength},
        {"keyWords", parseHex(text.keyWords, 8, keys.keyWords)},
        {"stateKeyWords", parseHex(text.stateKeyWords, 8, keys.variant.stateKeyWords)},
        {"boxOrder", parseHex(text.boxOrder, 1, keys.variant.boxOrder)},
        {"permutation", parseHex(text.permutation, 2, keys.variant.permutation)},
        {"slotMembers", parseHex(text.slotMembers, 2, keys.variant.slotMembers)},
        {"walk", parseHex(text.walk, 2, walk)},
    };
    bool ok = true;
    for (const auto& field : fields)
        if (!field.ok) {
            reportBadField(field.name);
            ok = false;
        }
    if (!ok) return false;
    keys.keyString = text.keyString;
    keys.variant.walkStart = walk[0];
    keys.variant.walkStep = walk[1];
    // Well-formed digits can still make an unusable definition, so the variant is checked as a
    // whole once its parts are all filled in.
    if (!isValidDesVariantDefinition(keys.variant)) {
        reportBadField("variant");
        return false;
    }
    return true;
}

bool setArchiveKeysFromText(const ArchiveKeysText& text) {
    // A local object takes the partial result of a failed parse and is then dropped.
    ArchiveKeys keys;
    return archiveKeysFromText(text, keys) && setArchiveKeys(keys);
}
