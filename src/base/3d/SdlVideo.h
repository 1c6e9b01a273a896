#pragma once

// SDL 1.2's video subsystem, started the same way by every device that opens an SDL window.

// Whether a window can be tried at all: the user chose SDL's video driver (SDL_VIDEODRIVER),
// or DISPLAY names an X display. Without either there is nothing to open a window on.
bool isVideoDisplayAvailable();

// What a program that needs a window reports when there is no display.
extern const char* const NoVideoDisplayMessage;

// Starts the video subsystem; false when it fails, with SDL's reason in SDL_GetError.
// Only the X11 driver is tried unless SDL_VIDEODRIVER names another: SDL's text-mode
// fallbacks take the terminal over and do not give it back when they fail.
// SDL probes the X server with a connection that it closes before it opens its real one, and
// a server that resets when its last client leaves (Xvfb without -noreset) refuses the real
// one while it resets. A connection of our own is held across the start, so the server never
// sees its last client leave.
bool startSdlVideo();

// What the program saves when its X display goes away under it (the server ends, or the
// window is killed as xkill does). The loss is reported ("Error: ..." in the log and on
// standard error), the callback runs once on the thread that noticed, and the process ends
// with exit code 1: the connection cannot be used again. Null forgets the callback.
using DisplayLossCallback = void (*)();
void setDisplayLossCallback(DisplayLossCallback callback);
