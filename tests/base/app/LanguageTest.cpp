/*
 * Checks the choice of language, the lookup of texts in it and the conversion of UTF-8 to UTF-16.
 * A locale name is reduced to a column index, and that index selects the row of texts. Forcing a
 * language changes state that later lookups in the process share, so the test that does it ends by
 * forcing English.
 */
#include "base/app/Language.h"

#include <gtest/gtest.h>

#include <cstring>

// The region matters for Chinese, where CN gives 11 and TW or HK gives 12; de_CH and fr_CA simply
// give German and French. Null, a name that is too short and an unlisted language all give 0,
// which is English.
TEST(LanguageTest, LocaleNamesMapToTheTableColumns) {
    const struct {
        const char* locale;
        u32 index;
    } cases[] = {
        {nullptr, 0},        {"C", 0},      {"POSIX", 0}, {"en_GB.UTF-8", 0}, {"de_CH.UTF-8", 1},
        {"ja_JP", 2},        {"pl_PL", 3},  {"cs_CZ", 4}, {"fr_CA", 5},       {"es_ES", 6},
        {"ru_RU", 7},        {"it_IT", 8},  {"pt_BR", 9}, {"hu_HU", 10},      {"zh_CN.UTF-8", 11},
        {"zh_TW.UTF-8", 12}, {"zh_HK", 12}, {"nl_NL", 0}, {"d", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.index, languageIndexFromLocale(c.locale)) << (c.locale ? c.locale : "null");
    }
}

TEST(LanguageTest, ForcedLanguageIgnoresCaseAndUnknownCodesChangeNothing) {
    ASSERT_TRUE(forceLanguage("DE"));
    EXPECT_EQ(1u, getSystemLanguageIndex());
    EXPECT_FALSE(forceLanguage("xx"));
    EXPECT_EQ(1u, getSystemLanguageIndex());
    // German has its own texts; a language without one falls back to English.
    EXPECT_STREQ("Spielst\xC3\xA4nde", getLocalizedText(TextSavegamesCaption));
    EXPECT_STREQ("R\xC3\xBC"
                 "cktaste",
                 getLocalizedText(10));
    ASSERT_TRUE(forceLanguage("ct"));
    EXPECT_EQ(12u, getSystemLanguageIndex());
    EXPECT_STREQ("Delete all savegames?", getLocalizedText(TextDeleteSavegames));
    EXPECT_STREQ("5", getLocalizedText(57));
    EXPECT_STREQ("", getLocalizedText(1));  // no text in any language
    EXPECT_STREQ("", getLocalizedText(58)); // past the table
    ASSERT_TRUE(forceLanguage("en"));
}

// English must have every text from row 10 on because other languages fall back to it. Lower rows
// may be empty, as row 1 is.
TEST(LanguageTest, TablesAreComplete) {
    for (u32 i = 10; i < NumLanguageTexts; ++i) {
        EXPECT_NE(nullptr, languageTexts[0][i]) << i;
        EXPECT_NE(nullptr, languageTexts[1][i]) << i;
    }
    EXPECT_STREQ("ct", languageCodes[12]);
    EXPECT_STREQ("Chinese Traditional", languageNames[12]);
    EXPECT_STREQ("Wheel Down", languageTexts[0][55]);
    // Just the first 18 characters are compared, so the rest of the message may change freely.
    EXPECT_EQ(0, std::strncmp(languageTexts[0][TextDataFilesChanged], "Error: CRC64 files", 18));
}

TEST(LanguageTest, Utf8BecomesUtf16) {
    EXPECT_EQ(u"Abc", utf8ToWideString("Abc"));
    EXPECT_EQ(u"R\u00FCck \u20AC", utf8ToWideString("R\xC3\xBC"
                                                    "ck \xE2\x82\xAC"));
    // A code point above U+FFFF does not fit one 16-bit unit and takes two.
    EXPECT_EQ(u"\U0001F600", utf8ToWideString("\xF0\x9F\x98\x80")); // surrogate pair
    // A byte that cannot start a character becomes one U+FFFD, and decoding goes on with the next
    // byte, so the "b" survives.
    EXPECT_EQ(u"a\uFFFDb", utf8ToWideString("a\xFF"
                                            "b"));
    EXPECT_EQ(u"", utf8ToWideString(nullptr));
}
