/*
 * Checks which engine keys are delivered, what each key and mouse button is called, and how a
 * keyboard layout is chosen from a language identifier or from XKB names. A key name is looked up
 * in the table of the layout first and then in the tables behind it. The texts depend on the
 * forced language, which is shared by the whole process, so tests that read names force one first
 * and put English back when they end.
 */
#include "base/app/KeyNameTables.h"
#include "base/app/Language.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Forces a language for one test and goes back to English after it.
class ForcedLanguage {
public:
    // An unknown code fails the test but does not stop it, so the names would then be compared in
    // whatever language was in force before.
    explicit ForcedLanguage(const char* code) { EXPECT_TRUE(forceLanguage(code)); }
    // This goes back to English and not to the language found at construction, so nested objects
    // would not restore the outer one.
    ~ForcedLanguage() { forceLanguage("en"); }
};
} // namespace

// A delivered key maps to its own number and any other to 0, so 0 can never stand for a real key.
// The cases sit on both sides of the gaps, such as 296 and 297, 299 and 300, or 322 and 323.
TEST(KeyNamesTest, OnlyTheListedKeysAreDelivered) {
    const struct {
        i32 key;
        bool delivered;
    } cases[] = {{0, false},   {8, true},   {10, false},  {13, true},   {32, true},
                 {37, false},  {38, true},  {64, true},   {65, false},  {90, false},
                 {91, true},   {122, true}, {126, false}, {127, true},  {160, false},
                 {255, false}, {256, true}, {296, true},  {297, false}, {299, false},
                 {300, true},  {322, true}, {323, false}, {-1, false},  {100000, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(mapEngineKey(c.key), c.delivered ? c.key : 0) << c.key;
    }
}

TEST(KeyNamesTest, DefaultNamesInEnglish) {
    ForcedLanguage english("en");
    // Built after the language is forced, because construction fixes the keypad names; the other
    // way round they would be in the earlier language.
    const KeyNameTables tables;
    const struct {
        i32 key;
        const char* name;
    } cases[] = {{8, "Backspace"},
                 {9, "Tab"},
                 {13, "Enter"},
                 {27, "Escape"},
                 {32, "Space"},
                 {33, "!"},
                 {39, "'"},
                 {48, "0"},
                 {96, "`"},
                 {97, "a"},
                 {122, "z"},
                 {127, "Delete"},
                 {256, "Numpad 0"},
                 {263, "Numpad 7"},
                 {266, "Numpad ."},
                 {268, "Numpad *"},
                 {270, "Numpad +"},
                 {272, "Numpad ="},
                 {271, "Numpad Enter"},
                 {273, "Up"},
                 {276, "Left"},
                 {281, "Page Down"},
                 {282, "F1"},
                 {296, "F15"},
                 {300, "Num Lock"},
                 {310, "Left Meta"},
                 {311, "Left Win"},
                 {312, "Right Win"},
                 {313, "Alt Gr."},
                 {320, "Power"},
                 {321, "\xE2\x82\xAC"},
                 {322, "Undo"},
                 {0, ""},
                 {65, ""},
                 {200, ""},
                 {297, ""},
                 {-1, ""},
                 {323, ""}};
    // A key without a name gives an empty string and not null, and so do numbers outside the table
    // such as -1 and 323, so a caller can print the result unchecked.
    for (const auto& c : cases) {
        EXPECT_STREQ(tables.getKeyName(c.key, KeyboardDefault), c.name) << c.key;
    }
}

// A layout needs entries just for the keys that differ. German has its own name for 121, "z",
// while 97 and 8 come from the default names. Swiss German has its own text for 45, yet 39 reads
// the same as in German.
TEST(KeyNamesTest, LayoutTablesFallThroughToTheNextTable) {
    ForcedLanguage english("en");
    const KeyNameTables tables;
    const struct {
        KeyboardLayout layout;
        i32 key;
        const char* name;
    } cases[] = {{KeyboardGerman, 121, "z"},       {KeyboardGerman, 122, "y"},
                 {KeyboardGerman, 39, "\xC3\xA4"}, {KeyboardGerman, 45, "\xC3\x9F"},
                 {KeyboardGerman, 61, "\xC2\xB4"}, {KeyboardGerman, 97, "a"},
                 {KeyboardGerman, 8, "Backspace"}, {KeyboardSwissGerman, 92, "$"},
                 {KeyboardSwissGerman, 121, "z"},  {KeyboardSwissGerman, 39, "\xC3\xA4"},
                 {KeyboardSwissGerman, 45, "'"},   {KeyboardSwissGerman, 48, "0"},
                 {KeyboardFrench, 97, "q"},        {KeyboardFrench, 113, "a"},
                 {KeyboardFrench, 59, "m"},        {KeyboardFrench, 121, "y"},
                 {KeyboardFrench, 39, "'"},        {KeyboardDefault, 122, "z"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(tables.getKeyName(c.key, c.layout), c.name) << c.layout << " " << c.key;
    }
}

// The low ten bits of an identifier hold the language and the bits above them the region. The
// region counts: 0x0807 is Swiss German while 0x0C07 is plain German, and of the French ones
// 0x040C and 0x080C give the French layout but 0x0C0C does not.
TEST(KeyNamesTest, LayoutFromLanguageIdentifierAndXkb) {
    const struct {
        u16 id;
        KeyboardLayout layout;
    } ids[] = {{0x0407, KeyboardGerman},  {0x0807, KeyboardSwissGerman}, {0x0C07, KeyboardGerman},
               {0x040C, KeyboardFrench},  {0x080C, KeyboardFrench},      {0x0C0C, KeyboardDefault},
               {0x100C, KeyboardDefault}, {0x140C, KeyboardDefault},     {0x180C, KeyboardDefault},
               {0x0409, KeyboardDefault}, {0x0000, KeyboardDefault}};
    for (const auto& c : ids)
        EXPECT_EQ(keyboardLayoutFromLanguageId(c.id), c.layout) << c.id;

    // A null variant and an empty one both mean that none is set. The variant can change the
    // result: "ch" alone is Swiss German, but "ch" with "fr" falls back to the default, whereas
    // "fr" stays French with "oss".
    EXPECT_EQ(keyboardLayoutFromXkb("de", nullptr), KeyboardGerman);
    EXPECT_EQ(keyboardLayoutFromXkb("ch", ""), KeyboardSwissGerman);
    EXPECT_EQ(keyboardLayoutFromXkb("ch", "fr"), KeyboardDefault);
    EXPECT_EQ(keyboardLayoutFromXkb("fr", "oss"), KeyboardFrench);
    EXPECT_EQ(keyboardLayoutFromXkb("ca", "fr"), KeyboardDefault);
    EXPECT_EQ(keyboardLayoutFromXkb("us", nullptr), KeyboardDefault);
    EXPECT_EQ(keyboardLayoutFromXkb(nullptr, nullptr), KeyboardDefault);
}

TEST(KeyNamesTest, NamesFollowTheLanguage) {
    {
        ForcedLanguage german("de");
        const KeyNameTables tables;
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // "c" of the word would otherwise become part of \xBC.
        EXPECT_STREQ(tables.getKeyName(8, KeyboardDefault), "R\xC3\xBC"
                                                            "cktaste");
        EXPECT_STREQ(tables.getKeyName(261, KeyboardDefault), "NumPad 5");
        EXPECT_STREQ(tables.getKeyName(271, KeyboardGerman), "NumPad Eingabe");
        EXPECT_STREQ(getMouseButtonName(2), "Mitte");
    }
    {
        // French has no key texts of its own, so the English ones appear. The layout passed below
        // changes which key carries which name, not the language of the names.
        ForcedLanguage french("fr");
        const KeyNameTables tables;
        EXPECT_STREQ(tables.getKeyName(8, KeyboardFrench), "Backspace");
        EXPECT_STREQ(tables.getKeyName(261, KeyboardFrench), "Numpad 5");
        EXPECT_STREQ(getMouseButtonName(1), "Left");
    }
}

// The keypad names are composed once: a later change of language leaves them.
TEST(KeyNamesTest, KeypadNamesKeepTheLanguageOfConstruction) {
    ForcedLanguage german("de");
    const KeyNameTables tables;
    forceLanguage("en");
    EXPECT_STREQ(tables.getKeyName(263, KeyboardDefault), "NumPad 7");
    // This name is looked up when it is asked for, so the same object now answers in English.
    EXPECT_STREQ(tables.getKeyName(8, KeyboardDefault), "Backspace");
}

TEST(KeyNamesTest, MouseButtonsByTheirOwnNumber) {
    ForcedLanguage english("en");
    // Buttons count from 1, hence the index button - 1. The wheel directions occupy 4 and 5, so
    // buttons 6 and 7 carry the names "4" and "5".
    const char* const names[] = {"Left", "Middle", "Right", "Wheel Up", "Wheel Down", "4", "5"};
    for (i32 button = 1; button <= 7; ++button) {
        EXPECT_STREQ(getMouseButtonName(button), names[button - 1]) << button;
    }
    // Numbers just outside 1 to 7 give an empty string and not null.
    EXPECT_STREQ(getMouseButtonName(0), "");
    EXPECT_STREQ(getMouseButtonName(8), "");
}
