#pragma once

#include "base/app/KeyNameTables.h"

#include <string_view>

// Where the keyboard's layout and its key positions come from on X11: SDL 1.2 reports the
// symbol the current layout puts on a key, the engine wants the key's place on the board.

// The layout that names the keys for a POSIX locale ("de_CH.UTF-8", "fr_CA"): Swiss German
// for de_CH, German for other German locales, French for French ones apart from Canada,
// Switzerland, Luxembourg and Monaco, the default layout otherwise (also for null).
KeyboardLayout keyboardLayoutFromLocale(const char* locale);
// The layout of the user's locale (LC_ALL, LC_CTYPE, LANG): keyboards follow the
// character classification, not the language of messages.
KeyboardLayout keyboardLayoutFromEnvironment();
// The layout of the active group of an X keyboard description: layouts and variants are
// the comma-separated lists of its rules names ("us,de" and ",nodeadkeys"); null lists
// count as empty.
KeyboardLayout keyboardLayoutFromXkbNames(const char* layouts, const char* variants, u32 group);

// The engine key code of the key with this X keyboard name ("AD06" is the key right of T on
// any layout), named after the symbol of a US layout; 0 for keys whose code does not depend
// on the layout (function, cursor, modifier keys, the keypad) and for unknown names.
i32 positionalKeyFromXkbName(std::string_view name);
