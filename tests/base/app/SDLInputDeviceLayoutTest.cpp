// The keyboard layout from locale names and X keyboard rules names, and the key positions
// by X key name.

#include "base/app/KeyboardLayout.h"

#include <gtest/gtest.h>

// The country matters as well as the language: de_CH has a layout of its own, and French counts
// for France and Belgium but not for Canada, Switzerland, Luxembourg or Monaco. "dev" shows that
// beginning with "de" is not enough.
TEST(SDLInputDeviceLayoutTest, LayoutOfALocale) {
    const struct {
        const char* locale;
        KeyboardLayout layout;
    } cases[] = {{"de_DE.UTF-8", KeyboardGerman},  {"de", KeyboardGerman},
                 {"de_AT@euro", KeyboardGerman},   {"de_CH.UTF-8", KeyboardSwissGerman},
                 {"fr_FR.UTF-8", KeyboardFrench},  {"fr_BE", KeyboardFrench},
                 {"fr_CA.UTF-8", KeyboardDefault}, {"fr_CH", KeyboardDefault},
                 {"fr_LU", KeyboardDefault},       {"fr_MC", KeyboardDefault},
                 {"en_US.UTF-8", KeyboardDefault}, {"dev", KeyboardDefault},
                 {"C", KeyboardDefault},           {"", KeyboardDefault},
                 {nullptr, KeyboardDefault}};
    for (const auto& c : cases) {
        EXPECT_EQ(keyboardLayoutFromLocale(c.locale), c.layout) << (c.locale ? c.locale : "null");
    }
}

// The group is an index into both comma-separated lists. For "us,ch" with ",fr", group 1 picks
// "ch" and "fr", which is not the Swiss German layout and gives the default. A group past the end
// of the list, such as 3 for "de", also gives the default.
TEST(SDLInputDeviceLayoutTest, LayoutOfTheActiveGroup) {
    const struct {
        const char* layouts;
        const char* variants;
        u32 group;
        KeyboardLayout layout;
    } cases[] = {{"de", "", 0, KeyboardGerman},
                 {"us,de", "", 0, KeyboardDefault},
                 {"us,de", ",nodeadkeys", 1, KeyboardGerman},
                 {"us,ch", ",fr", 1, KeyboardDefault},
                 {"ch,us", "de_nodeadkeys,", 0, KeyboardSwissGerman},
                 {"us,fr", "", 1, KeyboardFrench},
                 {"de", "", 3, KeyboardDefault},
                 {nullptr, nullptr, 0, KeyboardDefault}};
    for (const auto& c : cases) {
        EXPECT_EQ(keyboardLayoutFromXkbNames(c.layouts, c.variants, c.group), c.layout)
            << (c.layouts ? c.layouts : "null") << " group " << c.group;
    }
}

// A name is a row and a two-digit column, and the result is the key at that place on a US
// keyboard: AD06 is the sixth key of the q row, 'y'. Columns outside the row, malformed digits and
// names outside the main block give 0. AC12 and BKSL share the backslash.
TEST(SDLInputDeviceLayoutTest, KeysOfTheMainBlockByPlace) {
    const struct {
        const char* name;
        i32 key;
    } cases[] = {{"TLDE", '`'},  {"AE01", '1'},  {"AE10", '0'}, {"AE12", '='}, {"AE13", 0},
                 {"AD01", 'q'},  {"AD06", 'y'},  {"AD12", ']'}, {"AC01", 'a'}, {"AC11", '\''},
                 {"AC12", '\\'}, {"BKSL", '\\'}, {"AB01", 'z'}, {"AB10", '/'}, {"AB11", 0},
                 {"LSGT", '<'},  {"AE00", 0},    {"AEx1", 0},   {"SPCE", 0},   {"RTRN", 0},
                 {"KP1", 0},     {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(positionalKeyFromXkbName(c.name), c.key) << c.name;
}
