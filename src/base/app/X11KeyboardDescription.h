#pragma once

#include "base/app/KeyNameTables.h"

// The keyboard of the SDL window's X display: its key codes as positional engine key codes
// and the layout of its active group. Both are read through SDL's own connection, so they
// need SDL's X11 video driver; without it nothing is read.
class X11KeyboardDescription {
public:
    static constexpr u32 NumKeyCodes = 256;

    // Reads the names of the keys; true when the table is filled.
    bool readKeyCodes();
    bool hasKeyCodes() const { return keyCodesRead; }
    // The engine key code of the key's place on the board; 0 where the symbol decides.
    i32 getPositionalKey(u8 keyCode) const { return positionalKeys[keyCode]; }

    // The layout of the keyboard's active group; false without an X display.
    static bool readLayout(KeyboardLayout& layout);

private:
    bool keyCodesRead = false;
    i32 positionalKeys[NumKeyCodes] = {};
};
