#pragma once

#include "base/util/Types.h"

#include <string>

constexpr i32 NumEngineKeys = 323;

// The engine key code of an SDL 1.2 key code, 0 for keys that are not delivered (among
// them the "world" keys 160 to 255) and for codes out of range.
i32 mapEngineKey(i32 sdlKey);

// The keyboard layouts whose key names differ from the default ones.
enum KeyboardLayout : u32 { KeyboardDefault, KeyboardGerman, KeyboardSwissGerman, KeyboardFrench };

// Layout of a Windows language identifier (primary language in the low 10 bits).
KeyboardLayout keyboardLayoutFromLanguageId(u16 languageId);
// Layout of an X keyboard layout name and variant ("de", "ch" "fr", ...); variant may be
// null.
KeyboardLayout keyboardLayoutFromXkb(const char* layout, const char* variant);

// One key's display name: a fixed or composed name, else a text of languageTexts.
struct KeyNameEntry {
    static constexpr i32 NoText = 58;
    i32 textIndex = NoText;
    const char* name = nullptr;
    std::string owned; // composed name; takes the place of name when not empty

    const char* getName() const { return owned.empty() ? name : owned.c_str(); }
};

// The default, German, Swiss German and French key-name tables, by engine key code.
// Keypad names are composed in the language current at construction.
class KeyNameTables {
public:
    KeyNameTables();

    // The UTF-8 name of a key on the given layout; "" for codes out of range.
    const char* getKeyName(i32 key, KeyboardLayout layout) const;

private:
    void initKeyTables();
    const char* lookUp(const KeyNameEntry* const* chain, i32 key) const;

    KeyNameEntry defaultNames[NumEngineKeys];
    KeyNameEntry germanNames[NumEngineKeys];
    KeyNameEntry swissGermanNames[NumEngineKeys];
    KeyNameEntry frenchNames[NumEngineKeys];
};

// The name of mouse button 1 to 7 in the current language ("Left", "Middle", "Right",
// "Wheel Up", "Wheel Down", "4", "5"); "" for other numbers.
const char* getMouseButtonName(i32 button);
