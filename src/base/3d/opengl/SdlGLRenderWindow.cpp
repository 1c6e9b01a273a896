#include "base/3d/opengl/SdlGLRenderWindow.h"

#include "base/3d/FatalExit.h"
#include "base/core/Log.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <string>
#include <vector>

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
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, desc.multisample ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES,
                        desc.multisample ? static_cast<int>(desc.sampleCount) : 0);
    if (desc.stereo) SDL_GL_SetAttribute(SDL_GL_STEREO, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // SDL sets the swap interval itself when the mode is set (GLX swap control).
    SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, desc.vsync ? 1 : 0);
}

SDL_Surface* setVideoMode(const RenderWindowDesc& desc, int colorBits) {
    setContextAttributes(desc);
    return SDL_SetVideoMode(static_cast<int>(desc.width), static_cast<int>(desc.height), colorBits,
                            videoModeFlags(desc));
}

constexpr u32 MaxFallbackSamples = 16;

// The sample counts tried when the display offers none with the asked count: 2 to
// MaxFallbackSamples, the nearest first (of two as near, the smaller), then 0 for
// multisampling off.
std::vector<u32> fallbackSampleCounts(u32 asked) {
    std::vector<u32> counts;
    for (u32 count = 2; count <= MaxFallbackSamples; ++count)
        if (count != asked) counts.push_back(count);
    const auto distance = [asked](u32 count) {
        return count > asked ? count - asked : asked - count;
    };
    std::stable_sort(counts.begin(), counts.end(),
                     [&](u32 a, u32 b) { return distance(a) < distance(b); });
    counts.push_back(0);
    return counts;
}

// A multisampled mode the display does not offer: the nearest sample count it offers, or no
// multisampling, said in one warning; null when no mode can be set at all.
SDL_Surface* setNearestMultisampleMode(const RenderWindowDesc& desc, int colorBits) {
    for (const u32 count : fallbackSampleCounts(desc.sampleCount)) {
        RenderWindowDesc tried = desc;
        tried.multisample = count > 1;
        tried.sampleCount = count;
        SDL_Surface* const surface = setVideoMode(tried, colorBits);
        if (surface == nullptr) continue;
        Log::getInstance().writeText(
            ("Warning: The display offers no multisampling with " +
             std::to_string(desc.sampleCount) + " samples (game.graphic.display.filter.msaa): " +
             (count > 1 ? std::to_string(count) + " samples are used" : "multisampling is off") +
             "\n")
                .c_str());
        return surface;
    }
    return nullptr;
}

} // namespace

SdlGLRenderWindow::SdlGLRenderWindow(const RenderWindowDesc& desc, GLRenderDevice* owner)
    : GLRenderWindow(owner) {
    const SDL_VideoInfo* const info = SDL_GetVideoInfo();
    if (info == nullptr) return;
    const int colorBits =
        desc.fullscreen ? static_cast<int>(desc.colorBits) : info->vfmt->BitsPerPixel;
    SDL_WM_SetCaption(desc.caption.c_str(), nullptr);
    surface = setVideoMode(desc, colorBits);
    if (surface == nullptr) {
        // SDL's reason for the mode asked, before a fallback replaces it.
        const std::string message =
            std::string("Error: Failed to create SDL screen surface: ") + SDL_GetError() + "\n";
        if (desc.multisample) surface = setNearestMultisampleMode(desc, colorBits);
        if (surface == nullptr) {
            fatalExit(message.c_str(), 1);
            return;
        }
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
