#pragma once

#include "base/util/Types.h"

#include <string>

constexpr u32 NumLanguages = 13;
constexpr u32 NumLanguageTexts = 58;

// Indexed by language index: "en", "de", "jp", ... and their display names.
extern const char* const languageCodes[NumLanguages];
extern const char* const languageNames[NumLanguages];
// UTF-8 texts per language; a null entry falls back to the English one.
extern const char* const languageTexts[NumLanguages][NumLanguageTexts];

// Entries of languageTexts used by the start-up.
enum LanguageText : u32 {
    TextDisplayInitFailed = 0,
    TextSavegamesCaption = 4,
    TextDeleteSavegames = 5,
    TextDataFilesChanged = 8,
};

// The forced language when one was set, else the user's language, found once and kept.
u32 getSystemLanguageIndex();
// Forces the language whose code equals code without regard to case; false (nothing
// changes) for an unknown code.
bool forceLanguage(const char* code);
// The language index of a POSIX locale name such as "de_DE.UTF-8" or "zh_TW"; 0 (English)
// for null, "C", "POSIX" and languages without a table column.
u32 languageIndexFromLocale(const char* locale);

// The entry in the current language, else the English entry, else "".
const char* getLocalizedText(u32 entry);

// UTF-16 form of UTF-8 text; malformed bytes become U+FFFD.
std::u16string utf8ToWideString(const char* text);
