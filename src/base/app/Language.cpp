/*
 * Chooses the language of the program and supplies its texts, and converts UTF-8 to UTF-16. A
 * language is an index shared by the code, name and text tables, so their orders must agree. A
 * forced language takes precedence over the one found in the environment, which is looked up on
 * first need and then kept. Text lookups go through that index and fall back to English.
 */
#include "base/app/Language.h"

#include "base/util/Utf8.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// These are the program's own codes, not POSIX ones: "cs" here is Chinese Simplified at index 11,
// while a locale starting with "cs" is Czech, index 4. Keep them apart from localeLanguages.
const char* const languageCodes[NumLanguages] = {"en", "de", "jp", "pl", "cz", "fr", "es",
                                                 "ru", "it", "pt", "hu", "cs", "ct"};

const char* const languageNames[NumLanguages] = {"English",
                                                 "Deutsch",
                                                 "Japanese",
                                                 "Polski",
                                                 "Czech",
                                                 "French",
                                                 "Spanish",
                                                 "Russian",
                                                 "Italiano",
                                                 "Portuguese",
                                                 "Hungarian",
                                                 "Chinese Simplified",
                                                 "Chinese Traditional"};

// Texts 10 to 57 are key and mouse-button names; only English and German carry them.
#define KEY_NAMES_EN                                                                               \
    "Backspace", "Tab", "Clear", "Enter", "Pause", "Escape", "Space", "Delete", "Numpad",          \
        "Numpad Enter", "Up", "Down", "Right", "Left", "Insert", "Home", "End", "Page Up",         \
        "Page Down", "Num Lock", "Caps Lock", "Scroll Lock", "Right Shift", "Left Shift",          \
        "Right Ctrl", "Left Ctrl", "Right Alt", "Left Alt", "Right Meta", "Left Meta",             \
        "Right Win", "Left Win", "Alt Gr.", "Compose", "Help", "Print", "Sys Req", "Break",        \
        "Menu", "Power", "Undo", "Left", "Middle", "Right", "Wheel Up", "Wheel Down", "4", "5"

// Must list the same 48 names in the same order as the English macro, since keys and buttons refer
// to them by number. The first literal is split because a hex escape takes in all hex digits that
// follow, and the "c" of "cktaste" would become part of \xBC.
#define KEY_NAMES_DE                                                                               \
    "R\xC3\xBC"                                                                                    \
    "cktaste",                                                                                     \
        "Tab", "Clear", "Eingabe", "Pause", "Escape", "Leertaste", "L\xC3\xB6schen", "NumPad",     \
        "NumPad Eingabe", "Aufw\xC3\xA4rts", "Abw\xC3\xA4rts", "Rechts", "Links",                  \
        "Einf\xC3\xBCgen", "Pos1", "Ende", "Bild Hoch", "Bild Runter", "Num Lock",                 \
        "Feststelltaste", "Scroll Lock", "Umschalt Rechts", "Umschalt Links", "Strg Rechts",       \
        "Strg Links", "Alt Rechts", "Alt Links", "Meta Rechts", "Meta Links", "Win Rechts",        \
        "Win Links", "Alt Gr.", "Compose", "Hilfe", "Druck", "S-Abf", "Unterbruch", "Men\xC3\xBC", \
        "Power", "Undo", "Links", "Mitte", "Rechts", "Mausrad Hoch", "Mausrad Runter", "4", "5"

// Only the first two rows are written out; the remaining languages are zero-initialized, so their
// null entries lead getLocalizedText to English. Ten leading entries plus the 48 key names make up
// NumLanguageTexts, and a text added or dropped before the macro would shift all key names.
const char* const languageTexts[NumLanguages][NumLanguageTexts] = {
    {"Error: Could not init 3D system.\nShader Model 3.0 is required.\n\nPlease install the "
     "latest video drivers.",
     nullptr, nullptr, nullptr, "Savegames", "Delete all savegames?", nullptr, nullptr,
     "Error: CRC64 files check failed. Data files are changed.\nPlease reinstall "
     "application. Continue anyway?\n",
     nullptr, KEY_NAMES_EN},
    {"Fehler: Das 3D-System konnte nicht gestartet werden.\nShader Model 3.0 wird "
     "ben\xC3\xB6tigt.\n\nBitte installieren Sie die neuesten Grafiktreiber.",
     nullptr, nullptr, nullptr, "Spielst\xC3\xA4nde", "Alle Spielst\xC3\xA4nde l\xC3\xB6schen?",
     nullptr, nullptr,
     "Fehler: CRC64-Pr\xC3\xBC"
     "fung der Dateien fehlgeschlagen. Die Daten wurden ge\xC3\xA4ndert.\n"
     "Bitte installieren Sie die Anwendung neu. Trotzdem fortfahren?\n",
     nullptr, KEY_NAMES_DE},
};

#undef KEY_NAMES_EN
#undef KEY_NAMES_DE

namespace {
// Marks an index that is not set yet; 0 cannot serve because it means English.
constexpr u32 NoLanguage = ~0u;
u32 forcedLanguage = NoLanguage;
u32 systemLanguage = NoLanguage;

struct LocaleLanguage {
    const char* prefix;
    u32 index;
};
// POSIX language codes in the order of the table; Chinese is settled by its region.
constexpr LocaleLanguage localeLanguages[] = {
    {"de", 1}, {"ja", 2}, {"pl", 3}, {"cs", 4},  {"fr", 5},  {"es", 6},
    {"ru", 7}, {"it", 8}, {"pt", 9}, {"hu", 10}, {"zh", 11},
};
} // namespace

u32 languageIndexFromLocale(const char* locale) {
    // The length check makes locale + 2 a valid position for the region test. "C" ends here, and
    // "POSIX" finds no entry below; both give English.
    if (!locale || std::strlen(locale) < 2) return 0;
    for (const LocaleLanguage& entry : localeLanguages) {
        if (std::strncmp(locale, entry.prefix, 2) != 0) continue;
        // Chinese is split by region: "zh_TW.UTF-8" and "zh_HK" give 12, Traditional, while
        // "zh_CN" or a bare "zh" gives 11, Simplified.
        if (entry.index == 11 &&
            (std::strncmp(locale + 2, "_TW", 3) == 0 || std::strncmp(locale + 2, "_HK", 3) == 0)) {
            return 12;
        }
        return entry.index;
    }
    return 0;
}

// The order follows POSIX precedence, with LC_MESSAGES because this is about the language of
// texts. An empty variable counts as unset.
static const char* userLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

// The forced language is tested before the kept one, so forcing also works after a first lookup.
// Later changes to the environment have no effect once systemLanguage is set.
u32 getSystemLanguageIndex() {
    if (forcedLanguage != NoLanguage) return forcedLanguage;
    if (systemLanguage == NoLanguage) systemLanguage = languageIndexFromLocale(userLocale());
    return systemLanguage;
}

bool forceLanguage(const char* code) {
    // A null code fails the loop condition at once and gives false.
    for (u32 i = 0; code && i < NumLanguages; ++i) {
        if (strcasecmp(code, languageCodes[i]) == 0) {
            forcedLanguage = i;
            return true;
        }
    }
    return false;
}

const char* getLocalizedText(u32 entry) {
    if (entry >= NumLanguageTexts) return "";
    const char* text = languageTexts[getSystemLanguageIndex()][entry];
    // Covers languages without texts of their own. An entry that is null in English as well ends
    // as "", so callers get a usable string for each number.
    if (!text) text = languageTexts[0][entry];
    return text ? text : "";
}

std::u16string utf8ToWideString(const char* text) {
    std::u16string out;
    while (text && *text) {
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) {
            // Skipping a single byte lets decoding resume at the next valid sequence, with one
            // U+FFFD for each byte skipped.
            out.push_back(u'\uFFFD');
            ++text;
            continue;
        }
        const auto* bytes = reinterpret_cast<const u8*>(text);
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for lengths 2, 3
        // and 4. Length 1 is taken unmasked, as the shift would give 0x3F and lose a bit of ASCII
        // letters. For E2 82 AC this starts with 2, then gives 0x82 and finally 0x20AC.
        u32 codePoint = length == 1 ? bytes[0] : bytes[0] & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
            codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
        // Code points above 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (codePoint >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(codePoint));
        }
        text += length;
    }
    return out;
}
