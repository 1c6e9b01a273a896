/*
 * Reads the X server's keyboard data over the connection that SDL already holds. Both readers
 * first build an SdlXDisplay, which keeps the connection locked until they return, and give up if
 * it holds no display. One fills the table of positional keys from the XKB key names; the other
 * works out the layout from a root window property and the current group, and keeps no state.
 */
#include "base/app/X11KeyboardDescription.h"

#include "base/app/KeyboardLayout.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <cstring>

namespace {

// SDL's X display, held locked against SDL's own use while this lives; null unless SDL's
// X11 video driver is running.
class SdlXDisplay {
public:
    SdlXDisplay() {
        // SDL_GetWMInfo requires the version to be filled in first and fails on a mismatch.
        SDL_VERSION(&info.version);
        if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) return;
        display = info.info.x11.display;
        if (display) info.info.x11.lock_func();
    }
    ~SdlXDisplay() {
        if (display) info.info.x11.unlock_func();
    }
    SdlXDisplay(const SdlXDisplay&) = delete;
    SdlXDisplay& operator=(const SdlXDisplay&) = delete;

    Display* get() const { return display; }

private:
    SDL_SysWMinfo info{};
    Display* display = nullptr;
};

// The five texts of the root window's rules names (rules, model, layouts, variants,
// options), each NUL-terminated in the property; missing ones stay empty.
bool readRulesNames(Display* display, std::string (&fields)[5]) {
    // True asks only for an existing atom, so a server without the property yields None and
    // nothing is created.
    const Atom atom = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (atom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes are fetched.
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False, XA_STRING,
                           &type, &format, &count, &remaining, &data) != Success) {
        return false;
    }
    const bool valid = data && type == XA_STRING && format == 8;
    if (valid) {
        const char* text = reinterpret_cast<const char*>(data);
        std::size_t at = 0;
        for (std::string& field : fields) {
            if (at >= count) break;
            // The search is bounded by count, so a last text without a terminator still ends. With
            // "evdev" first, length is 5 and the next text starts at 6.
            const std::size_t length = strnlen(text + at, count - at);
            field.assign(text + at, length);
            at += length + 1;
        }
    }
    if (data) XFree(data);
    return valid;
}

} // namespace

bool X11KeyboardDescription::readKeyCodes() {
    const SdlXDisplay display;
    if (!display.get()) return false;
    XkbDescPtr keyboard = XkbGetMap(display.get(), 0, XkbUseCoreKbd);
    if (!keyboard) return false;
    const bool named = XkbGetNames(display.get(), XkbKeyNamesMask, keyboard) == Success &&
                       keyboard->names && keyboard->names->keys;
    if (named) {
        // The counter is wider than a key code because max_key_code may be 255, which an 8-bit
        // counter could never pass.
        for (u32 code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const char* name = keyboard->names->keys[code].name;
            // XKB key names fill up to four characters and have no terminator at full length.
            positionalKeys[code] =
                positionalKeyFromXkbName({name, strnlen(name, XkbKeyNameLength)});
        }
        keyCodesRead = true;
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return named;
}

bool X11KeyboardDescription::readLayout(KeyboardLayout& layout) {
    const SdlXDisplay display;
    if (!display.get()) return false;
    std::string fields[5];
    XkbStateRec state{};
    if (!readRulesNames(display.get(), fields) ||
        XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success) {
        return false;
    }
    layout = keyboardLayoutFromXkbNames(fields[2].c_str(), fields[3].c_str(), state.group);
    return true;
}
