/*
 * Checks the UTF-8 helpers against hand-written tables and, where inputs can be generated in bulk,
 * against iconv as an independent reference. The tables pin the edges: the shortest and longest
 * encodings, malformed sequences, empty text and the byte order mark. The bulk tests cover every
 * Latin-1 byte but zero, every scalar value but zero, and random byte strings. Encoding and
 * validation differ on surrogates: encodeUtf8 writes them, while the length functions reject them.
 */
#include "base/util/Utf8.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Converts with the C library's iconv; nullopt when it rejects the input.
std::optional<std::string> iconvConvert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string input = in;
    // Four output bytes per input byte is enough for the conversions used here: one ASCII byte
    // becomes four bytes of UTF-32, and one Latin-1 byte at most two of UTF-8. A single iconv call
    // therefore never runs out of room.
    std::string output(4 * input.size() + 16, '\0');
    char* inPtr = input.data();
    char* outPtr = output.data();
    std::size_t inLeft = input.size(), outLeft = output.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Input cut off in the middle of a sequence counts as rejected too.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    output.resize(output.size() - outLeft);
    return output;
}

// Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 0xE9 >> 6 = 0xC3, then 0x80 | 0xE9 & 0x3F =
// 0xA9. The mark is written even for empty text.
TEST(Utf8, Latin1ToUtf8) {
    const struct {
        const char* text;
        bool byteOrderMark;
        std::string expected;
    } cases[] = {
        {"\xE9", false, "\xC3\xA9"},
        {"", true, "\xEF\xBB\xBF"},
        {"", false, ""},
        {"a\xFF", false, "a\xC3\xBF"},
        {"A\x80", true,
         "\xEF\xBB\xBF"
         "A\xC2\x80"},
    };
    for (const auto& c : cases) {
        const std::string out = latin1ToUtf8(c.text, c.byteOrderMark);
        EXPECT_EQ(out, c.expected) << c.text;
        EXPECT_EQ(out.c_str()[out.size()], '\0');
    }
}

TEST(Utf8, Latin1ToUtf8MatchesIconvForEveryByte) {
    std::string all;
    // Starts at 1 because the text is passed as a C string, which a zero byte would end.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(latin1ToUtf8(all.c_str(), false), iconvConvert("UTF-8", "ISO-8859-1", all));
}

// The values sit on both sides of each change in length. Four bytes carry 21 bits, so 0x1FFFFF is
// the last value encoded, although Unicode ends at 0x10FFFF; from 0x200000 on the count is 0.
TEST(Utf8, EncodeUtf8) {
    const struct {
        u32 codePoint;
        std::vector<u8> bytes;
    } cases[] = {
        {0x0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0xD800, {0xED, 0xA0, 0x80}}, // surrogates are encoded like any other value
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {}},
        {0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        // The 0xAA filler shows whether bytes past the returned count were touched.
        u8 out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        const std::size_t count = encodeUtf8(c.codePoint, out);
        EXPECT_EQ(std::vector<u8>(out, out + count), c.bytes) << std::hex << c.codePoint;
        for (std::size_t i = count; i < 4; ++i)
            EXPECT_EQ(out[i], 0xAA) << std::hex << c.codePoint;
    }
}

TEST(Utf8, EncodeUtf8MatchesIconvForEveryScalarValue) {
    std::string utf32, ours;
    for (u32 cp = 1; cp <= 0x10FFFF; ++cp) {
        // iconv refuses surrogates, and one of them would make the whole reference conversion
        // fail.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // Low byte first, as UTF-32LE wants: 0x20AC becomes AC 20 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            utf32 += static_cast<char>(cp >> shift);
        u8 out[4];
        // encodeUtf8 fills out while the arguments are evaluated, so append already sees the new
        // bytes.
        ours.append(reinterpret_cast<const char*>(out), encodeUtf8(cp, out));
    }
    const auto reference = iconvConvert("UTF-8", "UTF-32LE", utf32);
    ASSERT_TRUE(reference.has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing strings of several megabytes.
    EXPECT_TRUE(ours == *reference);
}

// The sequence length looks only at the first sequence, the length at the whole text, so "abc"
// followed by a lone 0xC3 gives 1 and 0. A length of 0 means either empty or invalid. E0 9F 80 is
// refused because it would decode to 0x7C0, which fits in two bytes.
TEST(Utf8, SequenceLengthAndLength) {
    const struct {
        const char* text;
        std::size_t sequenceLength;
        std::size_t length;
    } cases[] = {
        {"", 1, 0},
        {"a", 1, 1},
        {"a\xC3\xA9", 1, 2},
        {"\xC3\xA9", 2, 1},
        {"\xC2", 0, 0}, // cut short by the terminator
        {"\xC1\xBF", 0, 0},
        {"\xC0\x80", 0, 0},
        {"\x80", 0, 0},
        {"\xE0\x9F\x80", 0, 0},
        {"\xE0\xA0\x80", 3, 1},
        {"\xE1\x80", 0, 0},
        {"\xED\x9F\xBF", 3, 1},
        {"\xED\xA0\x80", 0, 0}, // an encoded surrogate
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xF0\x90\x80\x80", 4, 1},
        {"\xF4\x8F\xBF\xBF", 4, 1},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"a\xE2\x82\xAC\xF0\x9F\x98\x80z", 1, 4},
        {"abc\xC3", 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8SequenceLength(c.text), c.sequenceLength) << c.text;
        EXPECT_EQ(utf8Length(c.text), c.length) << c.text;
    }
}

TEST(Utf8, ValidationAgreesWithIconvOnRandomText) {
    // Bytes drawn mostly from the interesting edges of the lead and continuation ranges.
    const u8 alphabet[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                           0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    const auto noise = randomBytes(200000, 7);
    std::size_t position = 0, valid = 0;
    // A round uses at most six bytes of noise: one for the length and up to five for the text.
    while (position + 6 <= noise.size()) {
        std::string text;
        const std::size_t length = 1 + noise[position++] % 5;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>(alphabet[noise[position++] % sizeof(alphabet)]);
        const bool iconvAccepts = iconvConvert("UTF-32LE", "UTF-8", text).has_value();
        // The text has at least one byte and the alphabet holds no zero, so a length of 0 can only
        // mean invalid here.
        EXPECT_EQ(utf8Length(text.c_str()) != 0, iconvAccepts) << testing::PrintToString(text);
        valid += iconvAccepts;
    }
    EXPECT_GT(valid, 1000u); // both outcomes were exercised
}

// Start and count are in code points, not bytes: start 1 and count 3 skip the h and take four
// bytes. A count past the end is cut to what is there. A start at the end of "abc" gives null,
// whereas start 0 in empty text gives an empty string.
TEST(Utf8, Substring) {
    const struct {
        const char* text;
        u32 start;
        i32 count;
        const char* expected; // null: no result
    } cases[] = {
        {"h\xC3\xA9llo", 1, 3, "\xC3\xA9ll"},
        {"abc", 3, 1, nullptr},
        {"abc", 0, 0, ""},
        {"abc", 1, kUtf8ToEnd, "bc"},
        {"abc", 1, 10, "bc"},
        {"abc", 2, 1, "c"},
        {"abc", 0, 2, "ab"},
        {"", 1, 1, nullptr},
        {"", 0, kUtf8ToEnd, ""},
        {"", 0, 1, ""},
        {"\xC0"
         "abc",
         1, 1, nullptr},            // an invalid skipped sequence
        {"a\xC0z", 0, 2, "a\xC0z"}, // an invalid selected sequence runs to the end
        {"a\xC0z", 0, kUtf8ToEnd, "a\xC0z"},
        {"\xE2\x82\xAC\xE2\x82", 0, 1, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82", 0, 2, "\xE2\x82\xAC\xE2\x82"},
    };
    for (const auto& c : cases) {
        const auto result = utf8Substring(c.text, c.start, c.count);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << c.text << ' ' << c.start;
        } else {
            ASSERT_NE(result, nullptr) << c.text << ' ' << c.start;
            EXPECT_STREQ(result.get(), c.expected) << c.text << ' ' << c.start;
        }
    }
}

} // namespace
