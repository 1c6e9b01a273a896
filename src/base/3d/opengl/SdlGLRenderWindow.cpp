#include "base/3d/opengl/SdlGLRenderWindow.h"

#include "base/3d/FatalExit.h"

#include <SDL/SDL.h>

#include <string>

namespace {

int depthBits(const RenderWindowDesc& desc) {
    if (!desc.hasDepthFormat) return 24;
    if (desc.depthFormat == DepthFormat16) return 16;
    if (desc.depthFormat == DepthFormat32) return 32;
    return 24;
}

Uint32 videoModeFlags(const RenderWindowDesc& desc) {
    Uint32 flags = SDL_OPENGL | SDL_HWPALETTE;
    if (desc.fullscreen) flags |= SDL_FULLSCREEN;
    if (desc.windowStyle == WindowStyleBorderless) flags |= SDL_NOFRAME;
    if (desc.windowStyle == WindowStyleResizable) flags |= SDL_RESIZABLE;
    return flags;
}

void setContextAttributes(const RenderWindowDesc& desc) {
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits(desc));
    if (desc.multisample) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, static_cast<int>(desc.sampleCount));
    }
    if (desc.stereo) SDL_GL_SetAttribute(SDL_GL_STEREO, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // SDL sets the swap interval itself when the mode is set (GLX swap control).
    SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, desc.vsync ? 1 : 0);
}

} // namespace

SdlGLRenderWindow::SdlGLRenderWindow(const RenderWindowDesc& desc, GLRenderDevice* owner)
    : GLRenderWindow(owner) {
    const SDL_VideoInfo* const info = SDL_GetVideoInfo();
    if (info == nullptr) return;
    const int colorBits =
        desc.fullscreen ? static_cast<int>(desc.colorBits) : info->vfmt->BitsPerPixel;
    setContextAttributes(desc);
    SDL_WM_SetCaption(desc.caption.c_str(), nullptr);
    surface = SDL_SetVideoMode(static_cast<int>(desc.width), static_cast<int>(desc.height),
                               colorBits, videoModeFlags(desc));
    if (surface == nullptr) {
        const std::string message =
            std::string("Error: Failed to create SDL screen surface: ") + SDL_GetError() + "\n";
        fatalExit(message.c_str(), 1);
        return;
    }
    if (desc.fullscreen) SDL_ShowCursor(0);
    SDL_SetGamma(desc.gammaRed, desc.gammaGreen, desc.gammaBlue);
    width = desc.width;
    height = desc.height;
    fullscreen = desc.fullscreen;
    valid = true;
}

void SdlGLRenderWindow::setCaption(const char* caption) {
    SDL_WM_SetCaption(caption, nullptr);
}

void SdlGLRenderWindow::swapBuffers() {
    SDL_GL_SwapBuffers();
}
