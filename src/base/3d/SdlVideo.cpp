#include "base/3d/SdlVideo.h"

#include <SDL/SDL.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr const char* VideoDriverVariable = "SDL_VIDEODRIVER";

const char* environmentValue(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A server that has just lost its last client resets and turns connections away for a
// moment: a refused connection is tried again for up to a second.
Display* openDisplay() {
    for (int attempt = 1;; ++attempt) {
        Display* const display = XOpenDisplay(nullptr);
        if (display != nullptr || attempt == 20) return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

const char* const NoVideoDisplayMessage =
    "Error: No display to open the game's window on (DISPLAY is not set). Start the game "
    "with -server to run a dedicated server.\n";

bool isVideoDisplayAvailable() {
    return environmentValue(VideoDriverVariable) != nullptr ||
           environmentValue("DISPLAY") != nullptr;
}

bool startSdlVideo() {
    const char* const chosen = environmentValue(VideoDriverVariable);
    if (chosen == nullptr) setenv(VideoDriverVariable, "x11", 1);
    const bool x11 = chosen == nullptr || std::strcmp(chosen, "x11") == 0;
    // Null when the server cannot be reached: SDL then says why.
    Display* const holding = x11 ? openDisplay() : nullptr;
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    // SDL keeps connections of its own from here on.
    if (holding != nullptr) XCloseDisplay(holding);
    return started;
}
