#include "base/3d/opengl/WindowEventPump.h"

#include "base/3d/IRenderWindowEventListener.h"
#include "base/core/Log.h"

#include <SDL/SDL.h>

namespace {

void deliverActive(const SDL_ActiveEvent& event,
                   const std::vector<IRenderWindowEventListener*>& listeners) {
    // Mouse focus alone (SDL_APPMOUSEFOCUS) does not change whether the game is active.
    if ((event.state & (SDL_APPINPUTFOCUS | SDL_APPACTIVE)) == 0) return;
    for (IRenderWindowEventListener* listener : listeners)
        listener->onActiveStateChanged(event.gain != 0);
}

void deliverQuit(const std::vector<IRenderWindowEventListener*>& listeners) {
    Log::getInstance().writeText("Application exit request forced.\n");
    for (IRenderWindowEventListener* listener : listeners)
        listener->onCloseRequested();
}

} // namespace

void processWindowEvents(const std::vector<IRenderWindowEventListener*>& listeners) {
    // Nothing else reads the window system's queue into SDL's before the window looks.
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ACTIVEEVENTMASK | SDL_QUITMASK) > 0) {
        if (event.type == SDL_ACTIVEEVENT)
            deliverActive(event.active, listeners);
        else
            deliverQuit(listeners);
    }
}
