/*
 * Finds the keyboard layout from a locale name, the environment or the X rules names, and maps X
 * key names to engine codes by position. The two jobs complement each other: the code names a
 * place on a US board, and the layout later decides which symbol is shown for it.
 */
#include "base/app/KeyboardLayout.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The language part of a locale name is followed by its end, a territory, a code set or a
// modifier.
bool hasLanguage(std::string_view locale, std::string_view language) {
    return locale.starts_with(language) &&
           (locale.size() == language.size() ||
            std::string_view("_.@").find(locale[language.size()]) != std::string_view::npos);
}

// Expects a locale that already passed hasLanguage with a two-letter language; substr would throw
// for a name shorter than two characters.
bool hasTerritory(std::string_view locale, std::string_view territory) {
    return locale.substr(2, territory.size()) == territory;
}

// Entry number group of a comma-separated list; empty when the list is shorter.
std::string listEntry(const char* list, u32 group) {
    // Each round drops one entry with its comma: group 1 of "us,de" leaves "de", and group 0 of
    // ",nodeadkeys" is empty.
    std::string_view rest = list ? list : "";
    for (; group > 0; --group) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
    return std::string(rest.substr(0, rest.find(',')));
}

// The rows of the main block, left to right, by the symbols of a US layout.
struct KeyRow {
    std::string_view prefix;
    std::string_view symbols;
};
constexpr KeyRow keyRows[] = {
    {"AE", "1234567890-="}, {"AD", "qwertyuiop[]"}, {"AC", "asdfghjkl;'\\"}, {"AB", "zxcvbnm,./"}};

struct NamedKey {
    std::string_view name;
    char symbol;
};
constexpr NamedKey namedKeys[] = {{"TLDE", '`'}, {"BKSL", '\\'}, {"LSGT", '<'}};

} // namespace

KeyboardLayout keyboardLayoutFromLocale(const char* locale) {
    const std::string_view name = locale ? locale : "";
    if (hasLanguage(name, "de")) {
        return hasTerritory(name, "_CH") ? KeyboardSwissGerman : KeyboardGerman;
    }
    if (hasLanguage(name, "fr")) {
        for (const char* territory : {"_CA", "_CH", "_LU", "_MC"}) {
            if (hasTerritory(name, territory)) return KeyboardDefault;
        }
        return KeyboardFrench;
    }
    return KeyboardDefault;
}

KeyboardLayout keyboardLayoutFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset. The first one with a value decides, even if it only
        // leads to the default layout.
        if (value && *value) return keyboardLayoutFromLocale(value);
    }
    return KeyboardDefault;
}

KeyboardLayout keyboardLayoutFromXkbNames(const char* layouts, const char* variants, u32 group) {
    const std::string layout = listEntry(layouts, group);
    const std::string variant = listEntry(variants, group);
    return keyboardLayoutFromXkb(layout.c_str(), variant.c_str());
}

i32 positionalKeyFromXkbName(std::string_view name) {
    for (const NamedKey& key : namedKeys) {
        if (name == key.name) return key.symbol;
    }
    // Guards the indexing of the two digits below. Names without digits, such as "BKSL", had to be
    // matched before this point.
    if (name.size() != 4) return 0;
    const int tens = name[2] - '0';
    const int ones = name[3] - '0';
    if (tens < 0 || tens > 9 || ones < 0 || ones > 9) return 0;
    // Columns count from 1: "AD06" gives column 6 and symbols[5], 'y'. Column 0 and columns past
    // the row's end, such as "AE13", match no row and give 0.
    const std::size_t column = static_cast<std::size_t>(tens * 10 + ones);
    for (const KeyRow& row : keyRows) {
        if (name.substr(0, 2) == row.prefix && column >= 1 && column <= row.symbols.size()) {
            return row.symbols[column - 1];
        }
    }
    return 0;
}
