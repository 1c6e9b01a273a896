#include "base/3d/SdlVideo.h"

#include "base/3d/FatalExit.h"

#include <SDL/SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

std::atomic<DisplayLossCallback> displayLossCallback{nullptr};

// Xlib's own handlers end the process through exit(), whose static destructors would find
// the engine still running. The process ends here instead, once the failure is reported and
// the callback has saved what the next run needs.
[[noreturn]] void endForLostDisplay(const std::string& message) {
    reportFailure(message.c_str());
    if (const DisplayLossCallback callback = displayLossCallback.exchange(nullptr)) callback();
    std::fflush(nullptr);
    _exit(1);
}

std::string quotedName(Display* display) {
    return std::string("'") + XDisplayString(display) + "'";
}

int onDisplayConnectionLost(Display* display) {
    endForLostDisplay("Error: Lost the connection to the X display " + quotedName(display) +
                      ": the X server ended or closed the game's window\n");
}

// A request that SDL does not expect to fail: after xkill, for one, the window is gone
// while a second connection still draws into it.
int onDisplayRequestFailed(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    endForLostDisplay("Error: The X display " + quotedName(display) + " refused a request (" +
                      text + ", request " + std::to_string(error->request_code) + "." +
                      std::to_string(error->minor_code) + ")\n");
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
    // Before SDL starts: its own handlers pass what they do not handle on to the ones they
    // found.
    if (x11) {
        XSetIOErrorHandler(onDisplayConnectionLost);
        XSetErrorHandler(onDisplayRequestFailed);
    }
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    // SDL keeps connections of its own from here on.
    if (holding != nullptr) XCloseDisplay(holding);
    return started;
}

void setDisplayLossCallback(DisplayLossCallback callback) {
    displayLossCallback = callback;
}
