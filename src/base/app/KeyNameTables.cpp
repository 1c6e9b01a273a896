/*
 * Turns SDL 1.2 key codes and mouse-button numbers into display names, and picks the keyboard
 * layout whose names apply. The constructor fills a complete default table and three sparse layout
 * tables. getKeyName then searches a chain of them from the most specific to the default, and the
 * first entry with a name or a text wins. Fixed and composed names sit in the tables, while other
 * keys hold an index into the localized texts that is resolved at each call.
 */
#include "base/app/KeyNameTables.h"

#include "base/app/Language.h"

#include <cstring>

namespace {
constexpr i32 KeypadText = 18;

bool inRange(i32 value, i32 low, i32 high) {
    return value >= low && value <= high;
}

// Keys delivered to the listeners, each under its own SDL code.
bool isDeliveredKey(i32 key) {
    // The gaps are deliberate parts of the test: 37, the capitals 65 to 90 and 297 to 299 give
    // false, and mapEngineKey turns them into 0. Letters are known by their lower-case codes, 97
    // to 122.
    return key == 8 || key == 9 || key == 12 || key == 13 || key == 19 || key == 27 ||
           inRange(key, 32, 36) || inRange(key, 38, 64) || inRange(key, 91, 122) || key == 127 ||
           inRange(key, 256, 296) || inRange(key, 300, 322);
}

// One-character names of the printable ASCII keys.
struct AsciiNames {
    // The second byte of each pair stays zero and ends the string, so a row can be handed out as a
    // C string.
    char names[128][2] = {};
    AsciiNames() {
        for (int c = 32; c < 127; ++c)
            names[c][0] = static_cast<char>(c);
    }
};
const AsciiNames asciiNames;

constexpr const char* functionKeyNames[] = {"F1", "F2",  "F3",  "F4",  "F5",  "F6",  "F7", "F8",
                                            "F9", "F10", "F11", "F12", "F13", "F14", "F15"};

struct FixedName {
    i32 key;
    const char* name;
};
constexpr FixedName germanLayout[] = {
    {39, "\xC3\xA4"}, {45, "\xC3\x9F"}, {47, "-"}, {59, "\xC3\xB6"}, {61, "\xC2\xB4"},
    {91, "\xC3\xBC"}, {92, "#"},        {93, "+"}, {121, "z"},       {122, "y"}};
// Holds just the differences from germanLayout, which getKeyName searches next: key 45 becomes an
// apostrophe here, while key 91 still yields the German umlaut.
constexpr FixedName swissGermanLayout[] = {{45, "'"}, {61, "^"}, {92, "$"}};
constexpr FixedName frenchLayout[] = {{59, "m"},  {97, "q"},  {109, ","},
                                      {113, "a"}, {119, "z"}, {122, "w"}};

// Sets the name alone, so unlisted keys keep a null name and NoText and fall through to the next
// table of the chain. Listed keys must lie below NumEngineKeys.
template <std::size_t N>
void fill(KeyNameEntry* table, const FixedName (&names)[N]) {
    for (const FixedName& entry : names)
        table[entry.key].name = entry.name;
}

// Keys named by a text of languageTexts, as runs of consecutive keys and texts.
struct TextRun {
    i32 firstKey;
    i32 lastKey;
    i32 firstText;
};
// A key's text is firstText + key - firstKey: 275 in the run from 273 gets text 22, "Right". Keys
// 311 and 312 have runs of their own because their texts stand in the opposite order.
constexpr TextRun textRuns[] = {{8, 9, 10},     {12, 13, 12},   {19, 19, 14},   {27, 27, 15},
                                {32, 32, 16},   {127, 127, 17}, {271, 271, 19}, {273, 281, 20},
                                {300, 310, 29}, {311, 311, 41}, {312, 312, 40}, {313, 320, 42},
                                {322, 322, 50}};
} // namespace

i32 mapEngineKey(i32 sdlKey) {
    return isDeliveredKey(sdlKey) ? sdlKey : 0;
}

KeyboardLayout keyboardLayoutFromLanguageId(u16 languageId) {
    // 0x0807 splits into primary language 7 and sublanguage 2, which is Swiss German. French with
    // sublanguage 3 to 6 (Canada, Switzerland, Luxembourg, Monaco) keeps the default names.
    const u32 primary = languageId & 0x3FF;
    const u32 sublanguage = languageId >> 10;
    if (primary == 0x0C && !inRange(static_cast<i32>(sublanguage), 3, 6)) return KeyboardFrench;
    if (primary == 0x07) return sublanguage == 2 ? KeyboardSwissGerman : KeyboardGerman;
    return KeyboardDefault;
}

KeyboardLayout keyboardLayoutFromXkb(const char* layout, const char* variant) {
    if (!layout) return KeyboardDefault;
    // Compares a prefix, so variants such as "fr_nodeadkeys" count as French too.
    const bool frenchVariant = variant && std::strncmp(variant, "fr", 2) == 0;
    if (std::strcmp(layout, "de") == 0 || std::strcmp(layout, "at") == 0) return KeyboardGerman;
    if (std::strcmp(layout, "ch") == 0)
        return frenchVariant ? KeyboardDefault : KeyboardSwissGerman;
    if (std::strcmp(layout, "fr") == 0 || std::strcmp(layout, "be") == 0) return KeyboardFrench;
    return KeyboardDefault;
}

KeyNameTables::KeyNameTables() {
    // Must run before initKeyTables: its text runs replace whole entries and so clear this empty
    // name again. A name left in place would win over the text in lookUp.
    for (i32 key = 0; key < NumEngineKeys; ++key)
        defaultNames[key].name = "";
    initKeyTables();
}

void KeyNameTables::initKeyTables() {
    for (const TextRun& run : textRuns) {
        for (i32 key = run.firstKey; key <= run.lastKey; ++key) {
            defaultNames[key] = {run.firstText + key - run.firstKey, nullptr, {}};
        }
    }
    for (i32 key = 33; key <= 122; ++key) {
        if (key != 37 && !inRange(key, 65, 90)) defaultNames[key].name = asciiNames.names[key];
    }
    // Composed names go to owned, which getName prefers to the empty name set by the constructor.
    // In English, key 256 becomes "Numpad 0".
    const std::string keypad = std::string(getLocalizedText(KeypadText)) + " ";
    for (i32 digit = 0; digit <= 9; ++digit) {
        defaultNames[256 + digit].owned = keypad + static_cast<char>('0' + digit);
    }
    const char keypadSigns[] = "./*-+";
    for (i32 i = 0; i < 5; ++i)
        defaultNames[266 + i].owned = keypad + keypadSigns[i];
    defaultNames[272].owned = keypad + "=";
    for (i32 i = 0; i < 15; ++i)
        defaultNames[282 + i].name = functionKeyNames[i];
    defaultNames[321].name = "\xE2\x82\xAC";

    fill(germanNames, germanLayout);
    fill(swissGermanNames, swissGermanLayout);
    fill(frenchNames, frenchLayout);
}

// The chain ends with a null pointer, and key must already be in range, as getKeyName ensures. A
// composed name is returned as a pointer into this object, so it must not outlive the tables.
const char* KeyNameTables::lookUp(const KeyNameEntry* const* chain, i32 key) const {
    for (; *chain; ++chain) {
        const KeyNameEntry& entry = (*chain)[key];
        if (const char* name = entry.getName()) return name;
        if (entry.textIndex < KeyNameEntry::NoText) {
            return getLocalizedText(static_cast<u32>(entry.textIndex));
        }
    }
    return "Undefined";
}

const char* KeyNameTables::getKeyName(i32 key, KeyboardLayout layout) const {
    if (!inRange(key, 0, NumEngineKeys - 1)) return "";
    const KeyNameEntry* const french[] = {frenchNames, defaultNames, nullptr};
    const KeyNameEntry* const swissGerman[] = {swissGermanNames, germanNames, defaultNames,
                                               nullptr};
    const KeyNameEntry* const german[] = {germanNames, defaultNames, nullptr};
    const KeyNameEntry* const standard[] = {defaultNames, nullptr};
    switch (layout) {
    case KeyboardFrench:
        return lookUp(french, key);
    case KeyboardSwissGerman:
        return lookUp(swissGerman, key);
    case KeyboardGerman:
        return lookUp(german, key);
    default:
        return lookUp(standard, key);
    }
}

const char* getMouseButtonName(i32 button) {
    constexpr u32 FirstMouseButtonText = 51;
    if (!inRange(button, 1, 7)) return "";
    return getLocalizedText(FirstMouseButtonText + static_cast<u32>(button) - 1);
}
