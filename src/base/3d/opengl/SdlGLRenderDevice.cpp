/*
 * Starts SDL video, picks a fullscreen size and creates the one window whose context the OpenGL
 * device runs on. init comes first: it records the desktop size and the usable modes from which
 * createRenderWindow later chooses. initGL has to wait until a window exists. videoInitialized
 * tells whether the video subsystem is still to be stopped, so a failed window and the destructor
 * do not both stop it.
 */
#include "base/3d/opengl/SdlGLRenderDevice.h"

#include "base/3d/FatalExit.h"
#include "base/3d/SdlVideo.h"
#include "base/3d/opengl/SdlGLRenderWindow.h"

#include <SDL/SDL.h>

#include <string>

namespace {

void* loadSdlGLFunction(const char* name) {
    return SDL_GL_GetProcAddress(name);
}

bool listed(const std::vector<SdlGLRenderDevice::DisplayMode>& modes,
            SdlGLRenderDevice::DisplayMode mode) {
    for (const SdlGLRenderDevice::DisplayMode& candidate : modes)
        if (candidate.width == mode.width && candidate.height == mode.height) return true;
    return false;
}

} // namespace

SdlGLRenderDevice::SdlGLRenderDevice() : GLRenderDevice(loadSdlGLFunction) {}

SdlGLRenderDevice::~SdlGLRenderDevice() {
    // The render targets hold OpenGL objects: they go while the context still exists.
    releaseRenderTargets();
    if (videoInitialized) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<SdlGLRenderDevice::DisplayMode>
SdlGLRenderDevice::selectDisplayModes(SDL_Rect** sdlModes) {
    std::vector<DisplayMode> kept;
    // Both special answers must be caught before the loop, since neither points to an array of
    // modes.
    if (sdlModes == nullptr || sdlModes == reinterpret_cast<SDL_Rect**>(-1)) return kept;
    // The array has no count; a null pointer ends it.
    for (SDL_Rect** mode = sdlModes; *mode != nullptr; ++mode) {
        const DisplayMode candidate{(*mode)->w, (*mode)->h};
        if (candidate.width >= 640 && candidate.height >= 480 &&
            candidate.width >= candidate.height)
            kept.push_back(candidate);
    }
    return kept;
}

SdlGLRenderDevice::DisplayMode
SdlGLRenderDevice::chooseFullscreenSize(const std::vector<DisplayMode>& modes,
                                        DisplayMode requested, DisplayMode desktop) {
    if (listed(modes, requested)) return requested;
    // The empty test also protects modes[0] below. With 1280 x 720 and 800 x 600 listed, a request
    // for 1000 x 700 on an unlisted 1366 x 768 desktop gives 800 x 600.
    if (listed(modes, desktop) || modes.empty()) return desktop;
    DisplayMode chosen = modes[0];
    for (const DisplayMode& mode : modes)
        if (mode.height < chosen.height) chosen = mode;
    return chosen;
}

bool SdlGLRenderDevice::init(bool verboseReport) {
    if (!startSdlVideo()) {
        reportFailure(
            (std::string("Error: Could not start the video system: ") + SDL_GetError() + "\n")
                .c_str());
        return false;
    }
    // SDL 1.2 reports the desktop's size here only while no video mode has been set. Without an
    // answer the 1024 x 768 defaults stay.
    if (const SDL_VideoInfo* const info = SDL_GetVideoInfo()) {
        desktopWidth = static_cast<u32>(info->current_w);
        desktopHeight = static_cast<u32>(info->current_h);
    }
    modes = selectDisplayModes(SDL_ListModes(nullptr, SDL_FULLSCREEN | SDL_HWSURFACE));
    videoInitialized = true;
    return GLRenderDevice::init(verboseReport);
}

void SdlGLRenderDevice::getDisplayMode(u32 index, u32& width, u32& height) const {
    // An index past the end of the list gives 0 x 0.
    const bool valid = index < modes.size();
    width = valid ? modes[index].width : 0;
    height = valid ? modes[index].height : 0;
}

void SdlGLRenderDevice::getDesktopDisplayMode(u32& width, u32& height) const {
    width = desktopWidth;
    height = desktopHeight;
}

void SdlGLRenderDevice::stopVideo() {
    if (!videoInitialized) return;
    videoInitialized = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

IRenderWindow* SdlGLRenderDevice::createRenderWindow(RenderWindowDesc& desc) {
    // A further call returns the existing window and ignores desc.
    if (getWindow() != nullptr) return getWindow();
    if (desc.fullscreen) {
        const DisplayMode size =
            chooseFullscreenSize(modes, {desc.width, desc.height}, {desktopWidth, desktopHeight});
        // The chosen size is written back into the caller's desc, so the caller sees the size that
        // is really asked of SDL.
        desc.width = size.width;
        desc.height = size.height;
    }
    auto* const window = new SdlGLRenderWindow(desc, this);
    if (!window->isValid()) {
        delete window;
        stopVideo();
        return nullptr;
    }
    setWindow(window);
    if (!isInitialized() && !initGL()) {
        delete window;
        stopVideo();
        return nullptr;
    }
    return window;
}
