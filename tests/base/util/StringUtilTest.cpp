/*
 * Runs the string helpers over tables of inputs and expected results: trimming, splitting, slash
 * conversion, number and list parsing, copying and case-insensitive search. The parsers report no
 * errors: text that is not a number gives 0, and those that return a pointer show how far they
 * read. The list parsers turn fields into values until the text or the output ends, and several
 * tests fill the output with a marker beforehand to show what was written.
 */
#include "base/util/StringUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Spaces, carriage returns and line feeds are removed, but a tab is not, and it also stops the
// trimming: " a \t " loses its outer spaces and keeps the space in front of the tab.
TEST(StringUtil, TrimRemovesOnlySpacesAndLineEndsAtTheEnds) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"\r\n  a b \n", "a b"}, {"\t a", "\t a"},         {"   ", ""}, {"", ""}, {"a\r", "a"},
        {" a \t ", "a \t"},      {"a \r\n b", "a \r\n b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimString(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringUtil, TokenizeSplitsAtEverySeparator) {
    const struct {
        const char* source;
        const char* separator;
        bool trim;
        // When set, a separator at the very start is not split at but stays in the first piece:
        // ",a" remains whole, and ",,," gives "," followed by two empty pieces.
        bool skipLeading;
        Strings pieces;
        // Usually the number of pieces, but a source that is empty, or becomes empty by trimming,
        // returns 0 although one empty piece is still appended.
        int count;
    } cases[] = {
        {"a,,b", ",", false, false, {"a", "", "b"}, 3},
        {"abc", ",", false, false, {"abc"}, 1},
        {"", ",", false, false, {""}, 0},
        {",a", ",", false, false, {"", "a"}, 2},
        {",a", ",", false, true, {",a"}, 1},
        {",,,", ",", false, true, {",", "", ""}, 3},
        {"a , b", ",", true, false, {"a", "b"}, 2},
        {"  ", ",", true, false, {""}, 0},
        {"a::b::", "::", false, false, {"a", "b", ""}, 3},
        {"a:", "::", false, true, {"a:"}, 1},
        {"abc", "", false, false, {"abc"}, 1}, // an empty separator never splits
    };
    for (const auto& c : cases) {
        Strings out;
        EXPECT_EQ(tokenizeString(c.source, c.separator, out, c.trim, c.skipLeading), c.count)
            << c.source;
        EXPECT_EQ(out, c.pieces) << c.source;
    }
}

TEST(StringUtil, TokenizeAppendsAndCountsOnlyItsOwnPieces) {
    Strings out = {"earlier"};
    // The empty source adds a piece and counts none, so the vector grows by three here while the
    // two calls report 0 and 2. A caller cannot find its pieces by the returned count alone.
    EXPECT_EQ(tokenizeString("", ",", out, false, false), 0);
    EXPECT_EQ(tokenizeString("x;y", ";", out, false, false), 2);
    EXPECT_EQ(out, (Strings{"earlier", "", "x", "y"}));
}

TEST(StringUtil, SplitPathInPlaceCutsAtEverySlash) {
    const struct {
        const char* path;
        Strings pieces;
    } cases[] = {
        {"a/b/c", {"a", "b", "c"}},
        {"a/", {"a", ""}},
        {"", {""}},
        {"/x//y", {"", "x", "", "y"}},
    };
    for (const auto& c : cases) {
        // The split works inside the text, so it needs a modifiable copy, and the buffer has to
        // outlive the pointers in pieces.
        std::string buffer = c.path;
        std::vector<char*> pieces;
        splitPathInPlace(buffer.data(), pieces);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.path;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(std::string(pieces[i]), c.pieces[i]) << c.path;
            // A piece may point at the final terminator, as the empty one after "a/" does, so the
            // end itself is allowed.
            EXPECT_TRUE(pieces[i] >= buffer.data() && pieces[i] <= buffer.data() + buffer.size());
        }
    }
}

TEST(StringUtil, ForwardSlashes) {
    EXPECT_EQ(toForwardSlashes("data\\maps\\a.xml"), "data/maps/a.xml");
    std::string path = "\\a/b\\";
    // This variant edits the caller's string, while toForwardSlashes returns the converted text.
    // Slashes that already point forward stay as they are.
    toForwardSlashesInPlace(path);
    EXPECT_EQ(path, "/a/b/");
}

TEST(StringUtil, IntegerParsersReadLeadingDigitsAndWrap) {
    const struct {
        const char* text;
        // Digits accumulate modulo 2^32, so 4294967296 becomes 0. A minus sign is not a digit, so
        // "-5" stops at once and gives 0.
        u32 unsignedValue;
        // The same wrapped digits read as signed, which turns 4294967295 into -1. One leading
        // minus is accepted; a space, a plus or a second minus in front of the digits gives 0.
        i32 signedValue;
    } cases[] = {
        {"-5", 0, -5},
        {"12ab", 12, 12},
        {"4294967296", 0, 0},
        {"4294967295", 4294967295u, -1},
        {"2147483648", 2147483648u, std::numeric_limits<i32>::min()},
        {"", 0, 0},
        {" 5", 0, 0},
        {"+3", 0, 0},
        {"-", 0, 0},
        {"--1", 0, 0},
        {"007", 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseUInt(c.text), c.unsignedValue) << c.text;
        EXPECT_EQ(parseInt(c.text), c.signedValue) << c.text;
    }

    u32 value = 99;
    // Returns a pointer to the first character it did not use.
    EXPECT_STREQ(parseUIntPrefix("123x", value), "x");
    EXPECT_EQ(value, 123u);
    // Without any digit the pointer does not move, yet the value is still overwritten with 0. A
    // caller must compare the pointers to tell this from a real zero.
    EXPECT_STREQ(parseUIntPrefix("x1", value), "x1");
    EXPECT_EQ(value, 0u);
}

TEST(StringUtil, ParseFloatFollowsItsGrammar) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    const struct {
        const char* text;
        f32 expected;
        // The text left after the number. An exponent mark is consumed even when no digits follow,
        // so "1e" leaves nothing, and so is a lone minus. A leading plus is not part of the
        // grammar, so "+3" is left whole.
        const char* rest;
    } cases[] = {
        {"  -1.5e2", -150.0f, ""},
        {"2.5E3", 2.5f, "E3"}, // only a lower-case e starts an
                               // exponent
        {"+3", 0.0f, "+3"},
        {".5", 0.5f, ""},
        {"1e-2", 1.0f / 100.0f, ""},
        {"1e+3 4", 1000.0f, " 4"},
        {"3.", 3.0f, ""},
        {"1e", 1.0f, ""},
        {"0.1", 0.1f, ""},
        {"", 0.0f, ""},
        {"-", 0.0f, ""},
        {"x1", 0.0f, "x1"},
        {"1e39", inf, ""},
        {"1e-50", 0.0f, ""},
        {"-1e4000000000", -inf, ""}, // a huge exponent must not take billions of steps
    };
    for (const auto& c : cases) {
        // Starting from 42 shows that the result is written even when nothing could be parsed.
        f32 value = 42.0f;
        EXPECT_STREQ(parseFloat(c.text, value), c.rest) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

TEST(StringUtil, IntArrayParsesEveryFieldUpToItsFixedLimit) {
    // Each space ends a field and an empty field counts as 0: "1  2" gives 1, 0, 2, a trailing
    // space adds one more 0, and a single space gives two zeros. Entirely empty text has no
    // fields.
    const struct {
        std::string text;
        std::vector<i32> expected;
    } cases[] = {
        {"1 -2 3", {1, -2, 3}}, {"1  2", {1, 0, 2}}, {"1 2 ", {1, 2, 0}}, {"", {}},
        {" ", {0, 0}},          {"7", {7}},
    };
    for (const auto& c : cases) {
        std::array<i32, kIntArrayMaxValues> out{};
        const std::size_t count = parseIntArray(c.text.c_str(), out);
        EXPECT_EQ(std::vector<i32>(out.begin(), out.begin() + count), c.expected) << c.text;
    }

    std::string many;
    // Three hundred numbers from 0 upwards are more than fit. The last one stored is 255, so 256
    // values are kept and the rest dropped.
    for (int i = 0; i < 300; ++i)
        many += std::to_string(i) + " ";
    std::array<i32, kIntArrayMaxValues> out{};
    ASSERT_EQ(parseIntArray(many.c_str(), out), kIntArrayMaxValues);
    EXPECT_EQ(out.back(), 255);
}

TEST(StringUtil, BoundedArrayParsersNeverWritePastTheirMaximum) {
    constexpr f32 untouched = -99.0f;
    const struct {
        const char* text;
        std::size_t maximum;
        std::vector<f32> expected;
    } cases[] = {
        {"1  2", 8, {1, 2, 2}}, // the empty field's parse skips the space and reads the next number
        {"", 8, {}},
        {"1 2 3", 2, {1, 2}},
        {"1.5 -2e1", 8, {1.5f, -20.0f}},
        {"1 2", 0, {}},
    };
    for (const auto& c : cases) {
        // One element longer than the largest maximum, so out[c.maximum] exists in every case and
        // reveals a write just past the span.
        std::array<f32, 9> out;
        out.fill(untouched);
        const std::size_t count = parseFloatArray(c.text, std::span(out.data(), c.maximum));
        EXPECT_EQ(std::vector<f32>(out.begin(), out.begin() + count), c.expected) << c.text;
        EXPECT_EQ(out[c.maximum], untouched) << c.text;
    }

    std::array<u32, 4> unsignedValues{};
    // The field "x" still takes a slot, as 0, and 4294967297 wraps to 1.
    EXPECT_EQ(parseUIntArray("1 2 x 4294967297", unsignedValues), 4u);
    EXPECT_EQ(unsignedValues, (std::array<u32, 4>{1, 2, 0, 1}));

    std::array<u16, 3> shortValues{};
    // Values keep their low 16 bits, so 65536 becomes 0 and 65537 becomes 1. The fourth field is
    // dropped because the output is full.
    EXPECT_EQ(parseUShortArray("65536 65537 7 8", shortValues), 3u);
    EXPECT_EQ(shortValues, (std::array<u16, 3>{0, 1, 7}));
}

TEST(StringUtil, FloatListAppendsEveryField) {
    std::vector<f32> values = {9.0f};
    parseFloatList("", values);
    EXPECT_EQ(values, std::vector<f32>{9.0f});

    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // The space goes between numbers and not after the last, where it would start another,
        // empty field.
        if (i > 0) text += ' ';
        text += std::to_string(i);
        text += ".25";
    }
    parseFloatList(text.c_str(), values);
    // One value was there before and a thousand are appended behind it, so index 1 is the first
    // parsed number.
    ASSERT_EQ(values.size(), 1001u);
    EXPECT_EQ(values[1], 0.25f);
    EXPECT_EQ(values[1000], 999.25f);
}

TEST(StringUtil, DuplicateStringCopiesWithItsTerminator) {
    const char* text = "abc";
    const auto copy = duplicateString(text);
    ASSERT_NE(copy, nullptr);
    // The copy must have storage of its own, not point at the source.
    EXPECT_NE(copy.get(), text);
    EXPECT_STREQ(copy.get(), "abc");
    EXPECT_STREQ(duplicateString("").get(), "");
    // Null gives null, which stays distinct from the empty copy made for "".
    EXPECT_EQ(duplicateString(nullptr), nullptr);
}

TEST(StringUtil, FindStringNoCase) {
    const struct {
        const char* haystack;
        const char* needle;
        // An empty needle counts as not found, unlike strstr, which returns the start of the text.
        // "aaab" with "AAB" needs a fresh start one character on after a partial match, and bytes
        // above 127 such as \xE9 must match themselves.
        int position; // -1: not found
    } cases[] = {
        {"Hello World", "WORLD", 6}, {"Hello", "", -1},  {"", "a", -1}, {"abc", "abcd", -1},
        {"xxab", "AB", 2},           {"aaab", "AAB", 1}, {"X", "x", 0}, {"a\xE9z", "\xE9Z", 1},
        {nullptr, "a", -1},          {"a", nullptr, -1},
    };
    for (const auto& c : cases) {
        const char* found = findStringNoCase(c.haystack, c.needle);
        if (c.position < 0) {
            EXPECT_EQ(found, nullptr) << (c.haystack ? c.haystack : "null");
        } else {
            // The result points into the haystack itself, so addresses are compared and not text.
            EXPECT_EQ(found, c.haystack + c.position) << c.haystack;
        }
    }
}

} // namespace
